#include "patcher/engine/download.hpp"

#include <gtest/gtest.h>

#include "test_support/engine/install_folder.hpp"

namespace patcher {
namespace {

using test_support::read_file;
using test_support::write_file;

constexpr const char* URL = "https://cdn.test/client/files/a/b/c.txt";

class DownloadTest : public InstallFolderTest {
 protected:
  void download(const patchlib::Sha256Digest& sha, std::uint64_t size) {
    download_file(
        {.url = URL, .dest = dest, .sha256 = sha, .size = size},
        [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); },
        Transport(http.fetch(), [](std::chrono::duration<double>) {}));
  }
  std::filesystem::path dest = dir / "a/b/c.txt";
  std::filesystem::path part = dir / "a/b/c.txt.part";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

TEST_F(DownloadTest, StoresVerifiedBytesInChunksOverTheOldFile) {
  const std::string body(std::size_t{1} << 20, 'x');
  http.serve(URL, body + "yz");
  write_file(dest, "old");
  write_file(part, body + "yz and more");  // longer than the file: of no use
  download(digest_of(body + "yz"), body.size() + 2);
  EXPECT_EQ(body + "yz", read_file(dest));
  EXPECT_FALSE(std::filesystem::exists(part));
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ((std::vector<P>{{1048576, 1048578}, {1048578, 1048578}}), progress);
  ASSERT_EQ(1u, http.requests().size());
  EXPECT_FALSE(http.requests()[0].no_cache);
  EXPECT_EQ(std::chrono::seconds(60), http.requests()[0].timeout);
}

// Several chunks pass through the writer's slots: each must land once, in order, and be
// reported in order after it was written.
TEST_F(DownloadTest, LongBodyKeepsChunkOrderAndProgress) {
  std::string body;
  for (char c = 'a'; c <= 'f'; ++c) body.append(std::size_t{1} << 20, c);
  body += "tail";
  http.serve(URL, body);
  download(digest_of(body), body.size());
  EXPECT_EQ(body, read_file(dest));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
  for (std::uint64_t i = 1; i <= 6; ++i) expected.emplace_back(i << 20, body.size());
  expected.emplace_back(body.size(), body.size());
  EXPECT_EQ(expected, progress);
}

TEST_F(DownloadTest, EmptyFileHasNoProgress) {
  http.serve(URL, "");
  download(digest_of(""), 0);
  EXPECT_EQ("", read_file(dest));
  EXPECT_TRUE(progress.empty());
}

TEST_F(DownloadTest, MismatchDeletesPartAndKeepsOldFile) {
  http.serve(URL, "abc");
  write_file(dest, "old");
  patchlib::Sha256Digest other = digest_of("abc");
  other[31] ^= 1;
  test_support::expect_error([&] { download(other, 3); }, "下載校驗失敗（sha256 不符）：c.txt");
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_EQ("old", read_file(dest));
  ASSERT_EQ(2u, http.requests().size()) << "once more past any cache before the error";
  EXPECT_TRUE(http.requests()[1].no_cache);
}

TEST_F(DownloadTest, FailureBeforeBodyLeavesPartUntouched) {
  http.fail_first(URL, 1, "HTTP 503");
  http.serve(URL, "abc");
  write_file(part, "earlier bytes");
  test_support::expect_error([&] { download(digest_of("abc"), 3); }, "HTTP 503 (request 1)");
  EXPECT_EQ("earlier bytes", read_file(part));
  EXPECT_FALSE(std::filesystem::exists(dest));
}

// Once the attempts are spent, the bytes received stay in the ".part" for the next run.
TEST_F(DownloadTest, ResetInsideBodyKeepsThePartOnceTheAttemptsAreSpent) {
  http.serve(URL, "abcdef");
  http.reset_after(URL, 1);
  write_file(dest, "old");
  test_support::expect_error([&] { download(digest_of("abcdef"), 6); }, "connection reset");
  EXPECT_EQ("abc", read_file(part));
  EXPECT_EQ("old", read_file(dest));
}

// Chunks are still being written on the writer's thread when the reset comes: the ".part"
// holds every byte that arrived, once and in order, and nothing is in place.
TEST_F(DownloadTest, ResetInsideALongBodyKeepsWhatArrivedWhileChunksAreInFlight) {
  std::string body;
  for (char c = 'a'; c <= 'e'; ++c) body.append(std::size_t{1} << 20, c);
  http.serve(URL, body);
  const std::size_t cut = (std::size_t{3} << 20) + 5;
  http.reset_after(URL, cut, 1);
  http.answer_ranges(URL, 503);
  test_support::expect_error([&] { download(digest_of(body), body.size()); }, "HTTP 503");
  EXPECT_EQ(body.substr(0, cut), read_file(part));
  EXPECT_FALSE(std::filesystem::exists(dest));
}

// A size that is not the body's length would have the file needed again on every run, since
// planning compares sizes; it fails like a digest mismatch, even with the right digest.
TEST_F(DownloadTest, BodyOfAnotherLengthThanListedFailsVerification) {
  for (const std::uint64_t listed : {2u, 4u}) {
    http.serve(URL, "abc");
    write_file(dest, "old");
    test_support::expect_error([&] { download(digest_of("abc"), listed); }, "下載校驗失敗（sha256 不符）：c.txt");
    EXPECT_FALSE(std::filesystem::exists(part)) << listed;
    EXPECT_EQ("old", read_file(dest)) << listed;
  }
}

#ifndef _WIN32  // links need a privilege on Windows
TEST_F(DownloadTest, LinkPlantedAtThePartIsReplacedNotWrittenThrough) {
  const test_support::TempDir elsewhere;
  write_file(elsewhere / "victim", "not ours");
  http.serve(URL, "abc");
  std::filesystem::create_directories(part.parent_path());
  std::filesystem::create_symlink(elsewhere / "victim", part);
  download(digest_of("abc"), 3);
  EXPECT_EQ("not ours", read_file(elsewhere / "victim"));
  EXPECT_EQ("abc", read_file(dest));
  EXPECT_FALSE(std::filesystem::is_symlink(dest));
}
#endif

TEST_F(DownloadTest, TargetThatCannotBeReplacedFailsAndKeepsPart) {
  http.serve(URL, "abc");
  write_file(dest / "inside", "a folder stands where the file goes");
  test_support::expect_error_containing([&] { download(digest_of("abc"), 3); }, "cannot rename");
  EXPECT_EQ("abc", read_file(part));
}

}  // namespace
}  // namespace patcher
