/*
 * Runs whole builds over client folders written on the spot and compares the outcome with values
 * worked out in the tests. The BuildManifest tests go through test_support::build_manifest to the
 * finished document, while the HashClientFiles tests call hash_client_files directly to see the
 * copies, chunk indexes and published files that the document leaves out. Several workers hash at
 * once, so no expectation may rest on which file finishes first; only the walk's order and the
 * final sorting by rel are fixed. Each test has temporary folders of its own.
 */
#include "patchlib/builder.hpp"
#include "patchlib/io_block.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "patchlib/error.hpp"
#include "patchlib/json.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/sha256.hpp"
#include "test_support/manifests.hpp"
#include "test_support/test_support.hpp"
#include "test_support/worked_example.hpp"

namespace fs = std::filesystem;
using patchlib::IO_BLOCK;
using test_support::TempDir;
using test_support::write_file;

// Compares the dumped text and not single fields, so the order of keys and the spacing count as
// well as the values.
TEST(BuildManifest, WorkedExampleGivesTheCanonicalBytes) {
  TempDir dir;
  write_file(dir / "readme.txt", "abc");
  write_file(dir / "data/empty.dat", "");
  EXPECT_EQ(test_support::WORKED_EXAMPLE_MANIFEST,
            patchlib::dump_json_bytes(test_support::build_manifest(dir.path(), {}, "Quenvar Online", "KUV.exe")));
}

// A root that does not exist must behave like an empty one and not throw. Both give the same
// version, since it is computed from the file entries alone.
TEST(BuildManifest, EmptyOrMissingRootGivesEmptyFiles) {
  TempDir dir;
  for (const fs::path& root : {dir.path(), dir / "nowhere"}) {
    const patchlib::Json doc = test_support::build_manifest(root, {"*"}, "Quenvar Online", "KUV.exe");
    EXPECT_TRUE(doc.at("files").as_object().empty()) << root;
    EXPECT_EQ("e3b0c44298fc1c14", doc.at("version").as_string()) << root;
  }
}

TEST(BuildManifest, ParallelBuildEqualsSequentialExpectation) {
  TempDir dir;
  patchlib::JsonObject expected;
  std::uint64_t total = 0, chunks = 0;
  // Sizes cycle through empty, small, one chunk and several chunks, so workers finish out of order.
  const std::size_t sizes[] = {0, 1, 4095, IO_BLOCK, IO_BLOCK + 1, 3 * IO_BLOCK + 5, 17};
  // The remainder by 7 picks both the folder and the size, so all files in one folder are equally
  // long: those in d0 are empty, those in d1 hold one byte.
  for (int i = 0; i < 120; ++i) {
    const std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat";
    const std::string bytes(sizes[i % 7], static_cast<char>('a' + i % 26));
    write_file(dir / rel, bytes);
    patchlib::JsonObject entry;
    entry["sha256"] = patchlib::sha256_hex_of(bytes);
    entry["size"] = bytes.size();
    expected[rel] = entry;
    total += bytes.size();
    // Rounds up to the number of buffer fills, one progress call for each: an empty file adds 0,
    // one byte adds 1, and one byte more than WORKER_BUFFER adds 2.
    chunks += (bytes.size() + patchlib::detail::WORKER_BUFFER - 1) / patchlib::detail::WORKER_BUFFER;
  }
  std::uint64_t seen = 0, calls = 0;
  std::atomic<int> inside{0};
  bool overlapped = false;
  const patchlib::Json doc = test_support::build_manifest(dir.path(), {}, "Q", "KUV.exe", [&](std::uint64_t n) {
    // fetch_add returns the count before this call, so anything but 0 means another worker is
    // still inside the callback. The plain counters are sound only because HashingRun::work holds
    // progress_mutex_ around each call.
    if (inside.fetch_add(1) != 0) overlapped = true;  // unsynchronised counters would race here
    seen += n;
    ++calls;
    inside.fetch_sub(1);
  });
  // The expected entries were added in loop order and the manifest's in order of rel, so this also
  // needs a dump that does not depend on the order of insertion.
  EXPECT_EQ(patchlib::dump_json_bytes(expected), patchlib::dump_json_bytes(doc.at("files")));
  EXPECT_EQ(patchlib::compute_version(expected), doc.at("version").as_string());
  EXPECT_EQ(total, seen);
  EXPECT_EQ(chunks, calls);
  EXPECT_FALSE(overlapped) << "progress calls must be serialised";
}

TEST(BuildManifest, UnreadableFileStopsTheBuild) {
  TempDir dir;
  for (int i = 0; i < 50; ++i) write_file(dir / ("f" + std::to_string(i)), "x");
#ifdef _WIN32
  GTEST_SKIP() << "a dangling link needs symbolic-link privilege on Windows";
#else
  // The open would say "No such file or directory" of a name that is there: the link's is told instead.
  struct Case {
    const char* desc;
    fs::path target;
  };
  // The message must show the target as the link stores it: the relative one stays
  // "../nowhere.dat" and is not resolved against the link's folder.
  const Case cases[] = {
      {"an absolute target", dir / "nowhere.dat"},
      {"a relative target", "../nowhere.dat"},
  };
  for (const Case& c : cases) {
    // Removes the link of the previous case, without which create_symlink would fail on the
    // existing name. On the first pass there is nothing to remove, which is no error.
    fs::remove(dir / "dangling.dat");
    fs::create_symlink(c.target, dir / "dangling.dat");
    test_support::expect_error([&] { test_support::build_manifest(dir.path(), {}, "Q", "KUV.exe"); },
                               "cannot open '" + (dir / "dangling.dat").string() + "': a symbolic link to '" +
                                   c.target.string() + "', which does not exist");
  }
  fs::remove(dir / "dangling.dat");
  fs::create_symlink("f1", dir / "fine.dat");
  // The 50 plain files and the link make 51, so the link is listed under its own name beside f1.
  EXPECT_EQ(51u, test_support::build_manifest(dir.path(), {}, "Q", "KUV.exe").at("files").as_object().size())
      << "a link to a file is hashed as the file";
#endif
}

// The bad range stands second, after a pattern that the names of all the files fit, and must be
// reported all the same.
TEST(BuildManifest, InvalidPatternStopsTheBuild) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) write_file(dir / ("d/f" + std::to_string(i) + ".log"), "x");
  test_support::expect_error(
      [&] {
        test_support::build_manifest(dir.path(), {"*.log", "[z-a]"}, "Q", "KUV.exe");
      },
      "invalid pattern '[z-a]': descending range z-a");
}

// The files are not empty, so each one read leads to a progress call. Several workers may throw
// before they see that the run has failed, yet the caller gets one exception. It passes through
// the catch in hash_one, which rethrows it unchanged once it finds no dangling link.
TEST(BuildManifest, ProgressExceptionStopsTheBuild) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) write_file(dir / ("f" + std::to_string(i)), std::string(1000, 'x'));
  test_support::expect_error(
      [&] {
        test_support::build_manifest(dir.path(), {}, "Q", "KUV.exe",
                                     [](std::uint64_t) { throw patchlib::Error("stop"); });
      },
      "stop");
}

TEST(BuildManifest, LaterFileWinsForTheSameRelativePath) {
#ifdef _WIN32
  GTEST_SKIP() << "a backslash separates folders on Windows";
#else
  // "a\b" lies in the root, which is listed before folder a, so a/b is produced later and wins,
  // even though "a\b" is large and finishes hashing last.
  TempDir dir;
  const std::string big(3 * IO_BLOCK, 'B');
  write_file(dir.path() / "a\\b", big);
  write_file(dir / "a/b", "small");
  const patchlib::Json doc = test_support::build_manifest(dir.path(), {}, "Q", "KUV.exe");
  const auto& files = doc.at("files").as_object();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(patchlib::sha256_hex_of("small"), files.at("a/b").at("sha256").as_string());
  EXPECT_EQ(5u, files.at("a/b").at("size").to_number<std::uint64_t>());
  // Copied as well: each walked file has a copy of its own, and the winner's is the one listed.
  TempDir copies;
  const auto copied = patchlib::hash_client_files(dir.path(), {}, {}, {copies.path()});
  ASSERT_EQ(1u, copied.size());
  EXPECT_EQ("small", test_support::read_file(copied[0].copy));
  // The walk's first file has number 0, so its copy is still in the folder although its entry lost
  // to the later file.
  EXPECT_EQ(big, test_support::read_file(copies / "0"));
#endif
}

// Every file is copied by the worker that hashes it, into a file named by its place in the walk.
TEST(HashClientFiles, CopiesHoldTheBytesTheyWereHashedFrom) {
  TempDir dir;
  std::map<std::string, std::string> bytes_of;
  const std::size_t sizes[] = {0, 1, 4096, IO_BLOCK, 3 * IO_BLOCK + 5};
  for (int i = 0; i < 30; ++i) {
    const std::string rel = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
    // The letters run from 'a' to 'a' + 29, which is '~', so no two files share a fill byte and a
    // copy swapped with another non-empty file's shows.
    bytes_of[rel] = std::string(sizes[i % 5], static_cast<char>('a' + i));
    write_file(dir / ("client/" + rel), bytes_of[rel]);
  }
  fs::create_directory(dir / "copies");
  const auto files = patchlib::hash_client_files(dir / "client", {}, {}, {dir / "copies"});
  ASSERT_EQ(bytes_of.size(), files.size());
  std::set<fs::path> copies;
  for (const patchlib::HashedFile& f : files) {
    SCOPED_TRACE(f.rel);
    EXPECT_EQ(dir / "copies", f.copy.parent_path());
    EXPECT_TRUE(bytes_of.at(f.rel) == test_support::read_file(f.copy));
    EXPECT_EQ(patchlib::sha256_of(bytes_of.at(f.rel)), f.sha256);
    EXPECT_EQ(bytes_of.at(f.rel).size(), f.size);
    copies.insert(f.copy);
  }
  EXPECT_EQ(files.size(), copies.size());
  // Counts what is really in the folder, so a stray file left beside the copies fails the test
  // too.
  EXPECT_EQ(files.size(), static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "copies"), {})));
  // Without a folder for them, nothing is copied.
  for (const patchlib::HashedFile& f : patchlib::hash_client_files(dir / "client", {})) EXPECT_TRUE(f.copy.empty());
}

// A file published earlier that holds the client file's bytes stands in for a copy; one that
// differs anywhere, however late, does not, and the file is then copied with the same result as
// if nothing had been offered.
TEST(HashClientFiles, AFileOfTheSameBytesStandsInForTheCopy) {
  const std::string big(5 * IO_BLOCK + 7, 'b');  // read on several threads at once
  std::string big_changed_at_end = big;
  big_changed_at_end.back() = 'e';
  struct Case {
    const char* desc;
    std::string client, offered;
    bool stands_in;
  };
  // In the "longer" case all three client bytes agree with the offered file, so only the check
  // after the last byte can tell them apart.
  const Case cases[] = {
      {"the same bytes", "abc", "abc", true},  {"empty", "", "", true},
      {"a byte differs", "abc", "abd", false}, {"longer", "abc", "abcd", false},
      {"large, the same", big, big, true},     {"large, the last byte differs", big, big_changed_at_end, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "client/f.pak", c.client);
    write_file(dir / "published/f.pak", c.offered);
    fs::create_directories(dir / "copies");
    fs::create_directories(dir / "indexes");
    std::uint64_t progress = 0;
    patchlib::Copying copying{
        dir / "copies", {}, [&](const patchlib::ClientFile& f) { return dir / "published" / f.rel; }};
    // With a minimum size of 1, every client file but the empty one gets an index.
    const auto files = patchlib::hash_client_files(dir / "client", {}, [&](std::uint64_t n) { progress += n; }, copying,
                                                   {dir / "indexes", 1});
    ASSERT_EQ(1u, files.size()) << c.desc;
    const patchlib::HashedFile& f = files[0];
    EXPECT_EQ(patchlib::sha256_hex_of(c.client), patchlib::sha256_to_hex(f.sha256)) << c.desc;
    // On a mismatch the file is read a second time to copy it, and that read must not report
    // progress again: "abc" counts 3, not 6.
    EXPECT_EQ(c.client.size(), progress) << c.desc << ": each byte told once";
    EXPECT_EQ(c.stands_in ? dir / "published/f.pak" : fs::path(), f.published) << c.desc;
    EXPECT_EQ(c.stands_in ? fs::path() : dir / "published/f.pak", f.unlike) << c.desc;
    EXPECT_EQ(c.stands_in, f.copy.empty()) << c.desc;
    if (!c.stands_in) {
      EXPECT_TRUE(c.client == test_support::read_file(f.copy)) << c.desc;
    }
    // The mismatch cases have fed the chunk builder once before the second read, so the index
    // matches the plain run's only if that read starts with a fresh builder.
    if (!c.client.empty()) {  // an index of the client's bytes, not of what was offered
      fs::create_directories(dir / "plain");
      const auto plain = patchlib::hash_client_files(dir / "client", {}, {}, {}, {dir / "plain", 1});
      EXPECT_TRUE(test_support::read_file(plain[0].chunk_index) == test_support::read_file(f.chunk_index)) << c.desc;
    }
  }
}

// A colon is an ordinary character in a name here and must reach rel unchanged, unlike the
// backslash, which becomes a slash.
TEST(HashClientFiles, ColonNameIsListed) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names cannot hold a colon";
#else
  TempDir dir;
  write_file(dir.path() / "a:b.dat", "abc");
  const auto files = patchlib::hash_client_files(dir.path(), {});
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("a:b.dat", files[0].rel);
  EXPECT_EQ(3u, files[0].size);
#endif
}
