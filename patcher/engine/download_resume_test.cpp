// download_file with a ".part" already there or a body cut on the way: what it asks the host
// for, what it keeps, and when it gives up.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "patcher/engine/download.hpp"
#include "test_support/engine/install_folder.hpp"
#include "test_support/engine/sleep_recorder.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;
using test_support::FakeHttp;
using test_support::read_file;
using test_support::write_file;

constexpr const char* URL = "https://cdn.test/client/files/data/a.pak";
const std::string BODY = "abcdefgh";
const std::string MISMATCH = "下載校驗失敗（sha256 不符）：a.pak";

struct Asked {
  std::optional<std::uint64_t> range_from;
  bool no_cache = false;
  bool operator==(const Asked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Asked& a) {
  return out << "{range " << (a.range_from ? std::to_string(*a.range_from) : "none") << ", no-cache " << a.no_cache
             << "}";
}

const Asked WHOLE{};
const Asked WHOLE_NO_CACHE{std::nullopt, true};
Asked from(std::uint64_t n) { return {n, false}; }

class DownloadResumeTest : public InstallFolderTest {
 protected:
  void download(const std::string& expected) {
    download_file(
        {.url = URL, .dest = dest, .sha256 = digest_of(expected), .size = expected.size()},
        [this](std::uint64_t done, std::uint64_t) { progress.push_back(done); },
        Transport(http.fetch(), sleeps.sleep()));
  }
  std::vector<Asked> asked() const {
    std::vector<Asked> out;
    for (const HttpRequest& r : http.requests()) out.push_back({r.range_from, r.no_cache});
    return out;
  }
  fs::path dest = dir / "data/a.pak";
  fs::path part = dir / "data/a.pak.part";
  std::vector<std::uint64_t> progress;
  test_support::SleepRecorder sleeps;
};

TEST_F(DownloadResumeTest, WhatTheHostIsAskedAndWhatIsKept) {
  struct Case {
    const char* desc;
    std::optional<std::string> part_before;
    std::function<void(FakeHttp&)> host;  // after BODY is served at URL
    std::vector<Asked> asked;
    const char* error;                      // null: BODY is put in place
    std::optional<std::string> part_after;  // null: no ".part" is left
    std::vector<double> sleeps;
  };
  const auto none = [](FakeHttp&) {};
  const Case cases[] = {
      {"a shorter .part is continued", "abcd", none, {from(4)}, nullptr, {}, {}},
      {"an empty .part is no range", "", none, {WHOLE}, nullptr, {}, {}},
      {"the range ignored: the whole body over the .part",
       "abcd",
       [](FakeHttp& h) { h.answer_ranges(URL, 200); },
       {from(4)},
       nullptr,
       {},
       {}},
      {"416: once more from byte 0",
       "abcd",
       [](FakeHttp& h) { h.answer_ranges(URL, 416); },
       {from(4), WHOLE},
       nullptr,
       {},
       {}},
      {"a range that starts elsewhere: from byte 0",
       "abcd",
       [](FakeHttp& h) { h.answer_ranges(URL, 206, "bytes 3-7/8"); },
       {from(4), WHOLE},
       nullptr,
       {},
       {}},
      {"another total: from byte 0",
       "abcd",
       [](FakeHttp& h) { h.answer_ranges(URL, 206, "bytes 4-8/9"); },
       {from(4), WHOLE},
       nullptr,
       {},
       {}},
      {"an error status leaves the .part as it was",
       "abcd",
       [](FakeHttp& h) { h.answer_ranges(URL, 503); },
       {from(4)},
       "HTTP 503",
       "abcd",
       {}},
      {"a complete .part is placed without a request", BODY, none, {}, nullptr, {}, {}},
      {"a .part of the size with other bytes is fetched afresh", "abcdefgX", none, {WHOLE}, nullptr, {}, {}},
      {"a longer .part is fetched afresh", BODY + "more", none, {WHOLE}, nullptr, {}, {}},
      {"the object changed between runs: from byte 0", "ABCD", none, {from(4), WHOLE}, nullptr, {}, {}},
      {"a cache holds an older object: fetched past it",
       {},
       [](FakeHttp& h) { h.serve_stale(URL, "old bytes"); },
       {WHOLE, WHOLE_NO_CACHE},
       nullptr,
       {},
       {}},
      {"joined bytes from a stale cache: from 0, then past the cache",
       "abcd",
       [](FakeHttp& h) { h.serve_stale(URL, "abcdWXYZ"); },
       {from(4), WHOLE, WHOLE_NO_CACHE},
       nullptr,
       {},
       {}},
      {"bytes that never verify",
       {},
       [](FakeHttp& h) { h.serve(URL, "abcdefgX"); },
       {WHOLE, WHOLE_NO_CACHE},
       MISMATCH.c_str(),
       {},
       {}},
      {"continued bytes that never verify",
       "abcd",
       [](FakeHttp& h) { h.serve(URL, "abcdefgX"); },
       {from(4), WHOLE, WHOLE_NO_CACHE},
       MISMATCH.c_str(),
       {},
       {}},
      {"a cut body is continued after 1.5 s",
       {},
       [](FakeHttp& h) { h.reset_after(URL, 3, 1); },
       {WHOLE, from(3)},
       nullptr,
       {},
       {1.5}},
      {"cut twice, continued twice",
       {},
       [](FakeHttp& h) { h.reset_after(URL, 3, 2); },
       {WHOLE, from(3), from(6)},
       nullptr,
       {},
       {1.5, 3.0}},
      {"cut three times: the .part stays for the next run",
       {},
       [](FakeHttp& h) { h.reset_after(URL, 1); },
       {WHOLE, from(1), from(2)},
       "connection reset",
       "abc",
       {1.5, 3.0}},
      {"a continued body cut, continued again",
       "ab",
       [](FakeHttp& h) { h.reset_after(URL, 2, 1); },
       {from(2), from(4)},
       nullptr,
       {},
       {1.5}},
      {"a failure before the first body is not retried",
       "abcd",
       [](FakeHttp& h) { h.fail_first(URL, 1, "HTTP 404"); },
       {from(4)},
       "HTTP 404 (request 1)",
       "abcd",
       {}},
      {"a refused connection is tried again, with the range",
       "abcd",
       [](FakeHttp& h) { h.fail_first(URL, 2, "connection refused"); },
       {from(4), from(4), from(4)},
       nullptr,
       {},
       {1.5, 3.0}},
      {"refused three times: the .part as it was",
       "abcd",
       [](FakeHttp& h) { h.fail_first(URL, 3, "connection refused"); },
       {from(4), from(4), from(4)},
       "connection refused (request 3)",
       "abcd",
       {1.5, 3.0}},
      {"a body the host closed short is continued, not fetched afresh",
       {},
       [](FakeHttp& h) { h.close_after(URL, 3, 2); },
       {WHOLE, from(3), from(6)},
       nullptr,
       {},
       {1.5, 3.0}},
      {"closed short on every attempt: the verification error, the .part deleted",
       {},
       [](FakeHttp& h) { h.close_after(URL, 1); },
       {WHOLE, from(1), from(2), WHOLE, from(1), from(2), WHOLE_NO_CACHE, {1, true}, {2, true}},
       MISMATCH.c_str(),
       {},
       {1.5, 3.0, 1.5, 3.0, 1.5, 3.0}},
      {"after a cut, a failed request counts as an attempt",
       {},
       [](FakeHttp& h) {
         h.reset_after(URL, 2, 1);
         h.answer_ranges(URL, 503);
       },
       {WHOLE, from(2), from(2)},
       "HTTP 503",
       "ab",
       {1.5, 3.0}},
  };
  for (const Case& c : cases) {
    http = FakeHttp();
    sleeps.waits.clear();
    fs::remove_all(dir / "data");
    write_file(dest, "old");
    if (c.part_before) write_file(part, *c.part_before);
    http.serve(URL, BODY);
    c.host(http);
    if (c.error) {
      test_support::expect_error_containing([&] { download(BODY); }, c.error);
      EXPECT_EQ("old", read_file(dest)) << c.desc;
    } else {
      download(BODY);
      EXPECT_EQ(BODY, read_file(dest)) << c.desc;
    }
    EXPECT_EQ(c.asked, asked()) << c.desc;
    EXPECT_EQ(c.part_after.has_value(), fs::exists(part)) << c.desc;
    if (c.part_after && fs::exists(part)) {
      EXPECT_EQ(*c.part_after, read_file(part)) << c.desc;
    }
    EXPECT_EQ(c.sleeps, sleeps.waits) << c.desc;
  }
}

// Chunks are still being written on the writer's thread when the body is cut: every byte
// that arrived lands once, in order, and the next request asks for exactly what follows.
TEST_F(DownloadResumeTest, CutLongBodyIsContinuedWhereTheFileEnds) {
  std::string body;
  for (char c = 'a'; c <= 'e'; ++c) body.append(std::size_t{1} << 20, c);
  http.serve(URL, body);
  const std::size_t cut = (std::size_t{1} << 20) + 5;
  http.reset_after(URL, cut);
  test_support::expect_error_containing([&] { download(body); }, "connection reset");
  EXPECT_EQ((std::vector<Asked>{WHOLE, from(cut), from(2 * cut)}), asked());
  EXPECT_EQ(body.substr(0, 3 * cut), read_file(part));

  // The next run goes on from there; progress counts from the file's first byte.
  http = FakeHttp();
  http.serve(URL, body);
  progress.clear();
  download(body);
  EXPECT_EQ((std::vector<Asked>{from(3 * cut)}), asked());
  EXPECT_EQ(body, read_file(dest));
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.front(), 3 * cut);
  EXPECT_EQ(body.size(), progress.back());
}

#ifndef _WIN32  // links need a privilege on Windows
TEST_F(DownloadResumeTest, PartWithAnotherNameIsNotContinued) {
  const test_support::TempDir elsewhere;
  write_file(elsewhere / "victim", "abcd");
  fs::create_directories(part.parent_path());
  fs::create_hard_link(elsewhere / "victim", part);
  http.serve(URL, BODY);
  download(BODY);
  EXPECT_EQ((std::vector<Asked>{WHOLE}), asked());
  EXPECT_EQ("abcd", read_file(elsewhere / "victim"));
  EXPECT_EQ(BODY, read_file(dest));
}
#endif

}  // namespace
}  // namespace patcher
