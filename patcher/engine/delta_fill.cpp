// The delta path: index -> old file's chunks -> plan -> pieces copied or fetched, in the new
// file's order, through one ChunkWriter, so the ".part" is always a prefix of the new file.
#include "patcher/engine/delta_fill.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "patcher/engine/chunk_writer.hpp"
#include "patcher/engine/delta_plan.hpp"
#include "patcher/engine/piece_feed.hpp"
#include "patcher/engine/range_answer.hpp"
#include "patchlib/chunk_file.hpp"
#include "patchlib/chunker.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/release_layout.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

constexpr std::chrono::seconds DELTA_TIMEOUT{60};

/// Any reason to give the delta up; the whole file is downloaded instead.
struct DeltaUnusable : std::exception {};

patchlib::ChunkIndex fetch_index(const DeltaFetch& what, const Transport& transport) {
  std::string bytes;
  const std::uint64_t limit = patchlib::max_chunk_index_size(what.expected_size);  // past it: no index
  transport.fetch(
      HttpRequest{.url = what.source.index_url, .timeout = DELTA_TIMEOUT}, [](const ResponseHead&) {},
      [&](std::span<const std::byte> chunk) {
        if (bytes.size() + chunk.size() > limit) throw DeltaUnusable{};
        bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      });
  patchlib::ChunkIndex index = patchlib::read_chunk_index(bytes);
  if (index.total_size != what.expected_size) throw DeltaUnusable{};
  return index;
}

// Puts the pieces together, reporting after each MiB.
class Assembly {
 public:
  Assembly(const DeltaFetch& what, std::optional<PartOnDisk> have, const PartProgressFn& on_progress)
      : what_(what), on_progress_(on_progress), old_(patchlib::open_file(what.old_file, patchlib::FileMode::read)) {
    if (!old_) throw DeltaUnusable{};
    if (have) {
      done_ = have->length;
      out_ = std::move(have->file);
      writer_.emplace(out_.get(), what.part, std::move(have->digest));
    } else {
      out_ = patchlib::create_fresh_file(what.part);  // never written through a planted link
      writer_.emplace(out_.get(), what.part);
    }
  }

  std::uint64_t done() const { return done_; }

  void put(std::span<const std::byte> bytes) {
    writer_->push(bytes);
    done_ += bytes.size();
    if (on_progress_) on_progress_(done_, what_.expected_size);
  }

  void copy(std::uint64_t old_at, std::uint64_t length) {
    if (!patchlib::seek_file(old_.get(), old_at)) throw DeltaUnusable{};
    while (length > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer_.size()));
      if (std::fread(buffer_.data(), 1, n, old_.get()) != n) throw DeltaUnusable{};
      put(std::span(buffer_).first(n));
      length -= n;
    }
  }

  FilledPart finish() {
    writer_->finish();
    FilledPart filled{writer_->digest(), done_, true};
    writer_.reset();
    if (std::fclose(out_.release()) != 0) throw DeltaUnusable{};
    return filled;
  }

 private:
  const DeltaFetch& what_;
  const PartProgressFn& on_progress_;
  patchlib::File old_;
  patchlib::File out_;
  std::optional<ChunkWriter> writer_;  // after out_, so it is gone before the file closes
  std::vector<std::byte> buffer_ = std::vector<std::byte>(patchlib::IO_BLOCK);
  std::uint64_t done_ = 0;
};

// One fetched piece: single-range requests until every byte of it has come, continuing a body
// the network cut from its last byte, RETRY_TRIES attempts in all.
void fetch_piece(const DeltaFetch& what, const DeltaPiece& piece, const BytesFn& take, const Transport& transport) {
  const std::uint64_t last = piece.at + piece.length - 1;
  std::uint64_t got = 0;
  for (int attempt = 1;; ++attempt) {
    const std::uint64_t first = piece.at + got;
    const HttpRequest request{.url = what.file_url, .timeout = DELTA_TIMEOUT, .range_from = first, .range_to = last};
    const auto on_start = [&](const ResponseHead& head) {
      if (!answers_range(head, first, last, what.expected_size)) throw DeltaUnusable{};
    };
    const auto on_chunk = [&](std::span<const std::byte> chunk) {
      if (chunk.size() > piece.length - got) throw DeltaUnusable{};
      take(chunk);
      got += chunk.size();
    };
    bool cut = false;
    try {
      transport.fetch(request, on_start, on_chunk);
    } catch (const HttpError& error) {
      if (error.status != 0) throw DeltaUnusable{};  // the host's own answer: asking again changes nothing
      cut = true;
    }
    if (got == piece.length) return;
    if (!cut && got == 0) throw DeltaUnusable{};  // an empty answer: no progress to build on
    if (attempt == RETRY_TRIES) throw DeltaUnusable{};
    transport.sleep(retry_wait(attempt));
  }
}

// The fetched pieces, a few at once, each on a thread of its own that hands its bytes over
// through a PieceFeed; the assembly takes them in file order, so a fetch running ahead waits
// once its feed is full. Their requests and pauses go through the lane's transport under a stop
// of their own, made from the lane's: once the delta is given up, that stop ends them where they
// are, and closing their feeds ends any that is handing bytes over.
class RangeFetches {
 public:
  RangeFetches(const DeltaFetch& what, const std::vector<DeltaPiece>& pieces, const Transport& transport)
      : what_(what),
        given_up_(transport.stop_signal()),
        transport_(transport.stopped_by(given_up_)),
        ahead_(static_cast<std::size_t>(std::max(1, what.source.ranges_in_flight))) {
    for (const DeltaPiece& p : pieces)
      if (!p.old_at) fetched_.push_back(&p);
    running_.resize(fetched_.size());
  }
  ~RangeFetches() {
    given_up_.stop();
    for (auto& r : running_)
      if (r) r->feed.close();
    for (auto& r : running_)
      if (r && r->thread.joinable()) r->thread.join();
  }
  RangeFetches(const RangeFetches&) = delete;
  RangeFetches& operator=(const RangeFetches&) = delete;

  /// Hands the bytes of the next fetched piece to `put`, in order, starting the fetches after it
  /// that may run meanwhile. Rethrows what ended its fetch.
  void take_next(const BytesFn& put) {
    const std::size_t k = taken_++;
    for (std::size_t i = k; i < std::min(fetched_.size(), k + ahead_); ++i)
      if (!running_[i]) start(i);
    Running& r = *running_[k];
    for (std::vector<std::byte> bytes = r.feed.take(); !bytes.empty(); bytes = r.feed.take()) {
      for (std::size_t at = 0; at < bytes.size(); at += patchlib::IO_BLOCK)
        put(std::span(bytes).subspan(at, std::min(patchlib::IO_BLOCK, bytes.size() - at)));
    }
    r.thread.join();
    running_[k].reset();
  }

 private:
  struct Running {
    PieceFeed feed{patchlib::IO_BLOCK};
    std::thread thread;
  };

  void start(std::size_t i) {
    running_[i] = std::make_unique<Running>();
    Running* r = running_[i].get();
    const DeltaPiece* piece = fetched_[i];
    try {
      r->thread = std::thread([this, r, piece] {
        try {
          fetch_piece(
              what_, *piece, [r](std::span<const std::byte> bytes) { r->feed.put(bytes); }, transport_);
          r->feed.end(nullptr);
        } catch (...) {
          r->feed.end(std::current_exception());  // for the assembly, once it reaches the piece
        }
      });
    } catch (const std::system_error&) {
      throw DeltaUnusable{};  // no thread to be had: the whole file needs none
    }
  }

  const DeltaFetch& what_;
  StopSignal given_up_;
  const Transport transport_;
  const std::size_t ahead_;
  std::vector<const DeltaPiece*> fetched_;
  std::vector<std::unique_ptr<Running>> running_;  // by fetched piece, while it runs
  std::size_t taken_ = 0;
};

}  // namespace

bool delta_applies(const fs::path& old_file, std::uint64_t expected_size) {
  std::error_code ec;
  if (expected_size < patchlib::CHUNK_INDEX_MIN_SIZE ||
      !fs::is_regular_file(fs::symlink_status(patchlib::long_path(old_file), ec)))
    return false;
  const std::uintmax_t old_size = fs::file_size(patchlib::long_path(old_file), ec);
  return !ec && old_size >= patchlib::CHUNK_INDEX_MIN_SIZE;
}

std::optional<FilledPart> fill_part_from_delta(const DeltaFetch& what, std::optional<PartOnDisk> have,
                                               const PartProgressFn& on_progress, const Transport& transport) {
  try {
    const patchlib::ChunkIndex wanted = fetch_index(what, transport);
    const patchlib::ChunkIndex old = patchlib::chunk_file(what.old_file);
    Assembly assembly(what, std::move(have), on_progress);
    const std::vector<DeltaPiece> pieces = plan_delta(wanted, old, assembly.done());
    RangeFetches fetches(what, pieces, transport);  // ended before the assembly closes its file
    for (const DeltaPiece& piece : pieces) {
      if (piece.old_at) {
        assembly.copy(*piece.old_at, piece.length);
      } else {
        fetches.take_next([&assembly](std::span<const std::byte> bytes) { assembly.put(bytes); });
      }
    }
    return assembly.finish();
  } catch (const TransferStopped&) {
    throw;  // another download failed: what is in the ".part" stays, a prefix of the new file
  } catch (const DeltaUnusable&) {
    return std::nullopt;
  } catch (const patchlib::Error&) {
    return std::nullopt;  // the index's fetch (HttpError) or reading, a file that cannot be read or written
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

}  // namespace patcher
