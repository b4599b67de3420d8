// The delta path: which pieces come from the old file, and download_file putting a large file
// together from them and single ranges, falling back to the whole file whenever it cannot.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "patcher/engine/delta_fill.hpp"
#include "patcher/engine/delta_plan.hpp"
#include "patcher/engine/download.hpp"
#include "patchlib/chunk_file.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/release_layout.hpp"
#include "test_support/byte_patterns.hpp"
#include "test_support/engine/install_folder.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;
using test_support::as_bytes;
using test_support::deterministic_bytes;

constexpr std::size_t MIB = 1048576;
constexpr std::size_t KIB = 1024;

// Feeds the data to the builder in 1 MiB pieces; substr cuts the last one short, so 9 MiB and 4
// KiB go in as nine full pieces and one of 4 KiB, and empty data adds nothing.
patchlib::ChunkIndex index_of(std::string_view data) {
  patchlib::ChunkIndexBuilder builder;
  for (std::size_t at = 0; at < data.size(); at += MIB) builder.add(as_bytes(data.substr(at, MIB)));
  return builder.finish();
}

std::string overwrite(std::string data, std::size_t at, std::string_view with) {
  data.replace(at, with.size(), with);
  return data;
}

std::string insert(std::string data, std::size_t at, std::string_view with) {
  data.insert(at, with);
  return data;
}

// The new file's bytes from `from` on, as the pieces put them together.
std::string put_together(const std::vector<DeltaPiece>& pieces, const std::string& old, const std::string& wanted,
                         std::size_t from) {
  std::string out;
  // Tracks where the next piece must begin, so a gap or an overlap between pieces is reported even
  // where the joined bytes happen to look right.
  std::uint64_t at = from;
  for (const DeltaPiece& p : pieces) {
    EXPECT_EQ(at, p.at) << "pieces follow each other";
    // Copies are read from the old bytes, not from the wanted ones, so a wrong old_at shows up as
    // a difference in the caller's comparison.
    out += p.old_at ? old.substr(*p.old_at, p.length) : wanted.substr(p.at, p.length);
    at += p.length;
  }
  return out;
}

// The bytes that `pieces` fetch.
std::uint64_t fetched_bytes(const std::vector<DeltaPiece>& pieces) {
  std::uint64_t n = 0;
  for (const DeltaPiece& p : pieces)
    if (!p.old_at) n += p.length;
  return n;
}

// Each case checks two things that are weak alone: the pieces must rebuild the wanted bytes, which
// a plan fetching everything would also do, and the fetched bytes must stay under a bound, which a
// plan copying the wrong bytes could also meet.
TEST(DeltaPlan, CopiesWhatTheOldFileHoldsAndFetchesLittleElse) {
  const std::string old = deterministic_bytes(4 * MIB, 1);
  const std::string fresh = deterministic_bytes(4 * MIB, 2);
  struct Case {
    const char* desc;
    std::string wanted;
    std::size_t from;
    std::uint64_t most_fetched;  // an edit costs the chunks around it, at most CHUNK_MAX each side
  };
  // The bounds add the edited bytes to two chunks of CHUNK_MAX for each edit. With two edits that
  // is four chunks, plus the 4 bytes of "zzzz" and the 3 of "ins", hence the 7. The bounds are
  // upper limits because chunk borders depend on the data.
  const Case cases[] = {
      {"the same bytes: nothing fetched", old, 0, 0},
      {"64 KiB overwritten in the middle", overwrite(old, 2 * MIB, std::string(64 * KIB, 'x')), 0,
       64 * KIB + 2 * patchlib::CHUNK_MAX},
      {"4 KiB inserted near the start", insert(old, 100 * KIB, std::string(4 * KIB, 'y')), 0,
       4 * KIB + 2 * patchlib::CHUNK_MAX},
      {"two edits far apart", insert(overwrite(old, 3 * MIB, "zzzz"), MIB, "ins"), 0, 4 * patchlib::CHUNK_MAX + 7},
      {"a tail appended", old + deterministic_bytes(300 * KIB, 3), 0, 300 * KIB + patchlib::CHUNK_MAX},
      {"nothing in common: everything fetched", fresh, 0, 4 * MIB},
      {"continued from within a chunk", overwrite(old, 3 * MIB, "edit"), 1234567, 4 + 2 * patchlib::CHUNK_MAX},
  };
  const patchlib::ChunkIndex old_index = index_of(old);
  for (const Case& c : cases) {
    const std::vector<DeltaPiece> pieces = plan_delta(index_of(c.wanted), old_index, c.from);
    EXPECT_EQ(c.wanted.substr(c.from), put_together(pieces, old, c.wanted, c.from)) << c.desc;
    EXPECT_LE(fetched_bytes(pieces), c.most_fetched) << c.desc;
    // The first and last pieces are left out because they cannot lie between two fetches. Writing
    // i + 1 < size rather than i < size - 1 also keeps an empty plan from wrapping the unsigned
    // subtraction.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
      if (!pieces[i - 1].old_at && pieces[i].old_at && !pieces[i + 1].old_at) {
        // A copy of exactly DELTA_MERGE_GAP is allowed, since only shorter ones are fetched with
        // their neighbours.
        EXPECT_GE(pieces[i].length, DELTA_MERGE_GAP) << c.desc << ": a short copy between fetches";
      }
    }
  }
  // An index planned against itself must give a single piece, which holds only if neighbouring
  // copies of neighbouring old bytes are joined across all the chunk borders.
  EXPECT_EQ(std::vector<DeltaPiece>({{0, 4 * MIB, 0}}), plan_delta(old_index, old_index)) << "one copy, joined";
}

// Chunks named by hand: a letter stands for a hash, so the same letter is the same chunk.
patchlib::ChunkIndex chunks(std::initializer_list<std::pair<char, std::uint32_t>> list) {
  patchlib::ChunkIndex index;
  for (const auto& [name, length] : list) {
    // The hash starts as all zeros and only its first byte is set, so two chunks share a hash
    // exactly when they share a letter; their lengths may still differ.
    patchlib::ChunkHash hash{};
    hash[0] = static_cast<std::byte>(name);
    index.entries.push_back({length, hash});
    // The total is kept equal to the sum of the entries' lengths, as the index has to describe a
    // file of that size.
    index.total_size += length;
  }
  return index;
}

TEST(DeltaPlan, MergesFetchesAcrossAShortGapOnly) {
  constexpr std::uint32_t K = 1024;
  // The running sum of the lengths gives the old offsets the cases below expect: a at 0, b at 100
  // K, c at 120 K, d at 220 K and e at 284 K.
  const patchlib::ChunkIndex old =
      chunks({{'a', 100 * K}, {'b', 20 * K}, {'c', 100 * K}, {'d', 64 * K}, {'e', 30 * K}});
  struct Case {
    const char* desc;
    patchlib::ChunkIndex wanted;
    std::vector<DeltaPiece> pieces;
  };
  // In the first case b could be copied from 100 K, but its 20 K lie between two fetches, so 100 +
  // 20 + 100 K become one fetch. In the moved case c ends at 220 K of the old file while a starts
  // at 0, so those stay apart; b follows a in both files, so the two join into 120 K copied from
  // 0. A piece written with two numbers has no old_at and is a fetch.
  const Case cases[] = {
      {"a copy of 20 KiB between two fetches is fetched with them",
       chunks({{'x', 100 * K}, {'b', 20 * K}, {'y', 100 * K}}),
       {{0, 220 * K}}},
      {"a copy of 64 KiB between two fetches stays a copy",
       chunks({{'x', 100 * K}, {'d', 64 * K}, {'y', 100 * K}}),
       {{0, 100 * K}, {100 * K, 64 * K, 220 * K}, {164 * K, 100 * K}}},
      {"a short copy at the end stays a copy",
       chunks({{'x', 100 * K}, {'e', 30 * K}}),
       {{0, 100 * K}, {100 * K, 30 * K, 284 * K}}},
      {"chunks moved: copied from where they were",
       chunks({{'c', 100 * K}, {'a', 100 * K}, {'b', 20 * K}}),
       {{0, 100 * K, 120 * K}, {100 * K, 120 * K, 0}}},
      {"a chunk of the same hash but another length is not the same chunk", chunks({{'a', 99 * K}}), {{0, 99 * K}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pieces, plan_delta(c.wanted, old)) << c.desc;
}

// download_file with a chunk index: the old version at the destination, the new one served.
class DeltaDownloadTest : public InstallFolderTest {
 protected:
  static constexpr const char* FILE_URL = "https://cdn.test/client/files/data/big.pak";
  static constexpr const char* INDEX_URL = "https://cdn.test/client/chunks/new";

  // Records just the done count of each progress call, and passes a pause that returns at once so
  // that repeated requests cost the test no waiting time.
  void download(const std::string& wanted, test_support::FakeHttp& host, int in_flight = 4) {
    download_file(
        target(wanted), [this](std::uint64_t done, std::uint64_t) { progress.push_back(done); },
        Transport(host.fetch(), no_pause), DeltaSource{INDEX_URL, in_flight});
  }
  // No fallback_url is set, so a 404 for the file itself would not be retried elsewhere, and place
  // keeps its default of replacing dest.
  DownloadTarget target(const std::string& wanted) const {
    return {.url = FILE_URL, .dest = dest, .sha256 = digest_of(wanted), .size = wanted.size()};
  }
  static void no_pause(std::chrono::duration<double>) {}
  // A request without a range end counts as whole, and so does a bounded range that starts at byte
  // 0. Tests that expect false therefore keep their edits away from the start of the file.
  static bool fetched_whole(const test_support::FakeHttp& host) {
    for (const HttpRequest& r : host.requests())
      if (r.url == FILE_URL && (!r.range_to || r.range_from == 0)) return true;
    return false;
  }
  // Range ends are inclusive, so a request for bytes 100 to 199 counts as 199 + 1 - 100 = 100.
  // This sums what was asked for, not what arrived.
  static std::uint64_t ranged_bytes(const test_support::FakeHttp& host) {
    std::uint64_t n = 0;
    for (const HttpRequest& r : host.requests())
      if (r.url == FILE_URL && r.range_to) n += *r.range_to + 1 - *r.range_from;
    return n;
  }
  // Built from dir, which belongs to the base class and so exists before this member is
  // initialised.
  fs::path dest = dir / "data/big.pak";
  std::vector<std::uint64_t> progress;
};

TEST_F(DeltaDownloadTest, EndsWithTheRightFileWhateverTheHostDoes) {
  const std::string old = deterministic_bytes(9 * MIB, 5);
  // The insertion runs first and moves everything after 3 MiB by 4 KiB; the overwrite then
  // replaces 6 to 7 MiB of the shifted bytes. The result is 9 MiB and 4 KiB long, so old and new
  // differ in size as well as content.
  const std::string edited = overwrite(insert(old, 3 * MIB, std::string(4 * KIB, 'i')), 6 * MIB, std::string(MIB, 'o'));
  const std::string good_index = patchlib::write_chunk_index(index_of(edited));
  enum class Host {
    fine,
    no_index,
    truncated_index,
    bad_magic,
    index_of_another_size,
    ignores_ranges,
    cuts_ranges,
    refuses_ranges,
    serves_other_bytes
  };
  struct Case {
    const char* desc;
    std::string old_file;
    std::string wanted;
    Host host;
    bool whole;                         // whether the whole file ends up fetched
    std::size_t ranged_most = 2 * MIB;  // else: the changed chunks, at most
  };
  // The default limit of 2 MiB covers the overwritten 1 MiB, the inserted 4 KiB and the chunks
  // around them. The shortened old file lacks about 1 MiB more of the end, hence 3 MiB there.
  const Case cases[] = {
      {"an insertion and an overwrite", old, edited, Host::fine, false},
      {"an old file of another size: its tail is fetched too", old.substr(0, patchlib::CHUNK_INDEX_MIN_SIZE + 100),
       edited, Host::fine, false, 3 * MIB},
      {"no index published (404)", old, edited, Host::no_index, true},
      {"an index cut short", old, edited, Host::truncated_index, true},
      {"an index that is not one", old, edited, Host::bad_magic, true},
      {"the index of a file of another size", old, edited, Host::index_of_another_size, true},
      {"a host that ignores ranges (200)", old, edited, Host::ignores_ranges, true},
      {"a host that refuses ranges (403)", old, edited, Host::refuses_ranges, true},
      // Counted as asked: a continued range asks again for the rest of its run, whichever was cut.
      {"ranges cut by the network, continued", old, edited, Host::cuts_ranges, false, 4 * MIB},
      {"an index that does not match the bytes served: verification decides", old, edited, Host::serves_other_bytes,
       true},
      {"an old file under 8 MiB: no index asked", old.substr(0, patchlib::CHUNK_INDEX_MIN_SIZE - 1), edited,
       Host::no_index, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // A new host for each case forgets the earlier requests, which fetched_whole and ranged_bytes
    // would otherwise count again.
    http = test_support::FakeHttp();
    progress.clear();
    // Removes any ".part" along with the old file, so no case continues from bytes an earlier one
    // left behind.
    fs::remove_all(dir / "data");
    test_support::write_file(dest, c.old_file);
    http.serve(FILE_URL, c.wanted);
    switch (c.host) {
      case Host::fine: http.serve(INDEX_URL, good_index); break;
      case Host::no_index: break;
      case Host::truncated_index: http.serve(INDEX_URL, good_index.substr(0, good_index.size() - 1)); break;
      case Host::bad_magic: http.serve(INDEX_URL, "X" + good_index.substr(1)); break;
      // The old file's index describes 9 MiB, 4 KiB less than the wanted file, so it is well
      // formed but cannot belong to this download.
      case Host::index_of_another_size: http.serve(INDEX_URL, patchlib::write_chunk_index(index_of(old))); break;
      case Host::ignores_ranges:
        http.serve(INDEX_URL, good_index);
        http.answer_ranges(FILE_URL, 200);
        break;
      case Host::refuses_ranges:
        http.serve(INDEX_URL, good_index);
        http.answer_ranges(FILE_URL, 403);
        break;
      case Host::cuts_ranges:
        http.serve(INDEX_URL, good_index);
        http.reset_after(FILE_URL, 1000, 2);
        break;
      case Host::serves_other_bytes:
        http.serve(INDEX_URL, patchlib::write_chunk_index(index_of(overwrite(edited, 100, "other"))));
        break;
    }
    // answer_ranges also answers the whole file's fallback when it asks no range: it asks none.
    download(c.wanted, http);
    // The content must be right in each case; what the host's behaviour may change is only how the
    // bytes were obtained, checked further down.
    EXPECT_EQ(c.wanted, test_support::read_file(dest));
    EXPECT_FALSE(fs::exists(dir / "data/big.pak.part"));
    EXPECT_EQ(c.whole, fetched_whole(http));
    if (!c.whole) {
      EXPECT_LT(ranged_bytes(http), c.ranged_most) << "only the changed chunks";
    }
    // Must be an ASSERT, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(c.wanted.size(), progress.back());
  }
}

TEST_F(DeltaDownloadTest, ContinuesAnInterruptedDeltaFromTheEndOfItsPart) {
  const std::string old = deterministic_bytes(9 * MIB, 6);
  const std::string edited = overwrite(overwrite(old, MIB, "first edit"), 8 * MIB, "second edit");
  test_support::write_file(dest, old);
  // The part ends at 5 MiB, between the edit at 1 MiB and the one at 8 MiB, so a delta that
  // started over would ask for a range below 5 MiB and be noticed.
  test_support::write_file(dir / "data/big.pak.part", edited.substr(0, 5 * MIB));
  http.serve(FILE_URL, edited);
  http.serve(INDEX_URL, patchlib::write_chunk_index(index_of(edited)));
  download(edited, http, 1);
  EXPECT_EQ(edited, test_support::read_file(dest));
  EXPECT_FALSE(fetched_whole(http));
  for (const HttpRequest& r : http.requests())
    if (r.url == FILE_URL) {
      EXPECT_GE(*r.range_from, 5 * MIB) << "the first edit is in the part already";
    }
  ASSERT_FALSE(progress.empty());
  // Progress counts from the start of the file, so the bytes already held are included in the
  // first report.
  EXPECT_GE(progress.front(), 5 * MIB);
}

TEST_F(DeltaDownloadTest, AStoppedTransferKeepsThePrefixAndRaises) {
  const std::string old = deterministic_bytes(9 * MIB, 7);
  const std::string edited = overwrite(old, 7 * MIB, "edit");
  test_support::write_file(dest, old);
  http.serve(INDEX_URL, patchlib::write_chunk_index(index_of(edited)));
  // The index request has no range end and goes through to the fake host; the first bounded range
  // of the file raises, which stands for a stop in the middle of the delta.
  const FetchFn stopped = [&](const HttpRequest& r, const ResponseStartFn& s, const BytesFn& c) {
    if (r.range_to) throw TransferStopped();
    http.fetch()(r, s, c);
  };
  EXPECT_THROW(download_file(target(edited), {}, Transport(stopped, no_pause), DeltaSource{INDEX_URL, 4}),
               TransferStopped);
  const std::string part = test_support::read_file(dir / "data/big.pak.part");
  // The only edit is at 7 MiB, so the bytes copied ahead of its chunk must already be in the part
  // when the range is stopped.
  EXPECT_GT(part.size(), 6 * MIB);
  EXPECT_EQ(edited.substr(0, part.size()), part) << "a prefix of the new file, for the next run";
  // The old file stays in place because download_file calls place only after verification.
  EXPECT_EQ(old, test_support::read_file(dest));
}

// The lane's stop (another download failed) reaches the ranges in flight on their own threads,
// and the delta neither falls back to the whole file nor asks anything more.
TEST_F(DeltaDownloadTest, TheLanesStopEndsTheRangesInFlight) {
  const std::string old = deterministic_bytes(12 * MIB, 9);
  std::string edited = old;
  // Overwriting keeps the size, so the edits stay 1 MiB apart and leave unchanged bytes between
  // them, giving several separate ranges to have in flight together.
  for (std::size_t mib = 1; mib <= 10; ++mib) edited = overwrite(edited, mib * MIB, "edit " + std::to_string(mib));
  test_support::write_file(dest, old);
  http.serve(FILE_URL, edited);
  http.serve(INDEX_URL, patchlib::write_chunk_index(index_of(edited)));
  StopSignal lane;
  std::mutex mutex;
  std::condition_variable changed;
  int ranges = 0, ended_by_stop = 0;
  // Like the real transports: a range in flight ends once its stop is set (a while at most).
  const FetchFn fetch = [&](const HttpRequest& r, const ResponseStartFn& start, const BytesFn& chunk) {
    if (!r.range_to) return http.fetch()(r, start, chunk);
    std::unique_lock lock(mutex);
    ++ranges;
    changed.notify_all();
    // Waiting releases the mutex, so other ranges can enter and be counted. The 10 seconds keep a
    // stop that never arrives from hanging the test; such a range is then missing from
    // ended_by_stop and the comparison at the end fails.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return r.stop != nullptr && r.stop->load(); });
    if (r.stop != nullptr && r.stop->load()) ++ended_by_stop;
    throw TransferStopped();
  };
  std::thread failing_lane([&] {
    std::unique_lock lock(mutex);
    // Holds the stop back until two ranges are waiting, so that it has to reach more than one
    // thread.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return ranges >= 2; });
    lock.unlock();
    lane.stop();
    // The stop flag is not guarded by this mutex. Taking the lock before notifying means a range
    // that has just seen the flag unset is already waiting and gets woken, instead of missing the
    // notification and sleeping out its 10 seconds.
    lock.lock();
    changed.notify_all();
  });
  EXPECT_THROW(
      download_file(target(edited), {}, Transport(fetch, no_pause).stopped_by(lane), DeltaSource{INDEX_URL, 4}),
      TransferStopped);
  // EXPECT_THROW catches whatever is thrown, so the join is reached even when the expectation
  // fails; destroying a thread that was not joined would end the program.
  failing_lane.join();
  EXPECT_GE(ranges, 2);
  EXPECT_EQ(ranges, ended_by_stop) << "every range asked ended by the stop";
  EXPECT_FALSE(fetched_whole(http));
  EXPECT_EQ(old, test_support::read_file(dest));
}

TEST_F(DeltaDownloadTest, SeveralRangesInFlightAndAFailureAmongThemFallsBack) {
  const std::string old = deterministic_bytes(12 * MIB, 8);
  std::string edited = old;
  for (std::size_t mib = 1; mib <= 10; ++mib) edited = overwrite(edited, mib * MIB, "edit " + std::to_string(mib));
  for (const bool fail_one : {false, true}) {
    SCOPED_TRACE(fail_one ? "the fifth range refused" : "every range answered");
    http = test_support::FakeHttp();
    fs::remove_all(dir / "data");
    test_support::write_file(dest, old);
    http.serve(FILE_URL, edited);
    http.serve(INDEX_URL, patchlib::write_chunk_index(index_of(edited)));
    // The first range waits for company (a while at most), so ranges that may overlap do.
    std::mutex mutex;
    std::condition_variable changed;
    int in_flight = 0, most = 0, ranges = 0;
    const FetchFn fetch = [&](const HttpRequest& r, const ResponseStartFn& start, const BytesFn& chunk) {
      if (!r.range_to) return http.fetch()(r, start, chunk);
      {
        std::unique_lock lock(mutex);
        // Raised and compared under the mutex, so most is the true peak of ranges between this
        // point and their decrement.
        most = std::max(most, ++in_flight);
        changed.notify_all();
        // Without this wait the fake host could answer the first range before the second is asked,
        // and the peak might stay at 1 even though ranges are allowed to overlap.
        if (++ranges == 1) changed.wait_for(lock, std::chrono::seconds(10), [&] { return ranges > 1; });
        if (fail_one && ranges == 5) {
          // The throw skips the decrement at the end of the function, so the refused range has to
          // be taken off the count here.
          --in_flight;
          throw HttpError("HTTP 403", 403);
        }
      }
      // Runs without the lock, as holding it would make the ranges take turns.
      http.fetch()(r, start, chunk);
      const std::lock_guard lock(mutex);
      --in_flight;
    };
    download_file(target(edited), {}, Transport(fetch, no_pause), DeltaSource{INDEX_URL, 4});
    EXPECT_EQ(edited, test_support::read_file(dest));
    EXPECT_GE(most, 2);
    // Four is the in-flight limit handed to DeltaSource in the call above.
    EXPECT_LE(most, 4);
    // The old file is intact when a range is refused, yet the delta is given up and the file
    // fetched from byte 0; with every range answered no whole fetch may appear.
    EXPECT_EQ(fail_one, fetched_whole(http));
  }
}

}  // namespace
}  // namespace patcher
