#include "patcher/engine/http_get.hpp"
#include "patchlib/io_block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "patchlib/manifest.hpp"
#include "test_support/engine/fake_http.hpp"
#include "test_support/engine/sleep_recorder.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

constexpr const char* URL = "https://cdn.test/c/manifest.json";

/// The manifest fetch with its body gathered: what an attempt delivered is dropped when the
/// next one begins.
std::string http_get(const std::string& url, std::chrono::seconds timeout, int tries, const FetchFn& fetch,
                     const SleepFn& sleep, std::size_t max_bytes = MAX_MANIFEST_BYTES) {
  std::string body;
  http_get_streamed(
      url, [&body](const ResponseHead&) { body.clear(); },
      [&body](std::span<const std::byte> chunk) {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      },
      timeout, tries, fetch, sleep, max_bytes);
  return body;
}

using test_support::SleepRecorder;

TEST(HttpGet, RetriesTwiceWithGrowingWaits) {
  test_support::FakeHttp http;
  http.serve(URL, "{}");
  http.fail_first(URL, 2);
  SleepRecorder rec;
  EXPECT_EQ("{}", http_get(URL, std::chrono::seconds(30), 3, http.fetch(), rec.sleep()));
  EXPECT_EQ((std::vector<double>{1.5, 3.0}), rec.waits);
  ASSERT_EQ(3u, http.requests().size());
  for (const HttpRequest& r : http.requests()) {
    EXPECT_TRUE(r.no_cache);
    EXPECT_EQ(std::chrono::seconds(30), r.timeout);
  }
}

TEST(HttpGet, RaisesTheLastAttemptsErrorAfterThree) {
  test_support::FakeHttp http;
  http.serve(URL, "{}");
  http.fail_first(URL, 3, "HTTP 404");
  SleepRecorder rec;
  test_support::expect_error([&] { http_get(URL, std::chrono::seconds(30), 3, http.fetch(), rec.sleep()); },
                             "HTTP 404 (request 3)");
  EXPECT_EQ((std::vector<double>{1.5, 3.0}), rec.waits);
}

TEST(HttpGet, RefusesAnOversizedBodyWithoutRetrying) {
  test_support::FakeHttp http;
  http.serve(URL, std::string(3u << 20, ' '));
  SleepRecorder rec;
  test_support::expect_error_containing(
      [&] { http_get(URL, std::chrono::seconds(30), 3, http.fetch(), rec.sleep(), std::size_t{2} << 20); },
      "larger than 2 MiB");
  EXPECT_EQ(1u, http.requests().size());
  EXPECT_TRUE(rec.waits.empty());
  EXPECT_EQ(std::string(3u << 20, ' '), http_get(URL, std::chrono::seconds(30), 3, http.fetch(), rec.sleep(), 3u << 20))
      << "a body of exactly the limit is accepted";
}

TEST(HttpGet, CountsTheBodyWhateverItsAnnouncedLength) {
  // The announced length only sizes the buffer: a host that sends none, or too small a one,
  // still meets the limit as the bytes arrive, and a short announcement loses no byte.
  struct Case {
    const char* desc;
    std::optional<std::uint64_t> announced;
    std::size_t sent;
    bool refused;
  };
  const std::size_t limit = std::size_t{2} << 20;
  const Case cases[] = {
      {"no length, within the limit", std::nullopt, limit, false},
      {"no length, past the limit", std::nullopt, limit + 1, true},
      {"announced too short, within the limit", 10, limit - 5, false},
      {"announced too short, past the limit", 10, limit + 1, true},
      {"announced past the limit", limit + 1, 0, true},
  };
  for (const Case& c : cases) {
    const std::string body(c.sent, 'b');
    const FetchFn fetch = [&](const HttpRequest&, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
      on_start(ResponseHead{200, c.announced, ""});
      for (std::size_t at = 0; at < body.size(); at += patchlib::IO_BLOCK)
        on_chunk(std::as_bytes(std::span(body.data() + at, std::min(patchlib::IO_BLOCK, body.size() - at))));
    };
    SleepRecorder rec;
    if (c.refused) {
      test_support::expect_error_containing(
          [&] { http_get(URL, std::chrono::seconds(30), 3, fetch, rec.sleep(), limit); }, "larger than 2 MiB");
    } else {
      EXPECT_EQ(body, http_get(URL, std::chrono::seconds(30), 3, fetch, rec.sleep(), limit)) << c.desc;
    }
  }
}

}  // namespace
}  // namespace patcher
