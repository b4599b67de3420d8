// http_fetch against the scripted HTTPS server, with time-outs short enough for a test run.
// Started by test_http_fetch.py, which sets up the routes, trusts the test CA and passes the
// server's URL in PATCHER_FAULT_URL.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "patcher/engine/http.hpp"

namespace {

using patcher::BodyCutShort;
using patcher::HttpError;
using patcher::HttpRequest;

std::string server_url(const char* path) {
  const char* base = std::getenv("PATCHER_FAULT_URL");
  return base ? std::string(base) + path : std::string();
}

struct Fetched {
  bool started = false;
  std::optional<std::uint64_t> announced;
  patcher::ResponseHead head;
  std::vector<std::size_t> chunk_sizes;
  std::string bytes;
};

Fetched fetch(const char* path, int timeout_seconds = 2, Fetched* keep = nullptr,
              std::optional<std::uint64_t> range_from = std::nullopt) {
  Fetched local;
  Fetched& out = keep ? *keep : local;
  const HttpRequest request{
      .url = server_url(path), .timeout = std::chrono::seconds(timeout_seconds), .range_from = range_from};
  patcher::http_fetch(
      request,
      [&](const patcher::ResponseHead& head) {
        out.started = true;
        out.announced = head.announced_length;
        out.head = head;
      },
      [&](std::span<const std::byte> chunk) {
        out.chunk_sizes.push_back(chunk.size());
        out.bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      });
  return out;
}

/// The pattern that the driver serves at /pattern/<n>: byte i is i mod 251.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

class HttpFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PATCHER_FAULT_URL")) GTEST_SKIP() << "run by test_http_fetch.py";
  }
};

TEST_F(HttpFetch, GathersBodyIntoWholeMebibyteChunks) {
  struct Case {
    const char* desc;
    const char* path;
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  const std::size_t mib = 1048576;
  const Case cases[] = {
      {"empty body: no chunk", "/pattern/0", 0, {}},
      {"less than a chunk", "/pattern/1000", 1000, {1000}},
      {"exactly one chunk", "/pattern/1048576", mib, {mib}},
      {"two full chunks and a tail", "/pattern/2097155", 2 * mib + 3, {mib, mib, 3}},
  };
  for (const Case& c : cases) {
    const Fetched got = fetch(c.path);
    EXPECT_TRUE(got.started) << c.desc;
    EXPECT_EQ(c.chunks, got.chunk_sizes) << c.desc;
    EXPECT_TRUE(got.bytes == pattern(c.size)) << c.desc;
    EXPECT_EQ(c.size, got.announced) << c.desc;
  }
}

TEST_F(HttpFetch, ABodyWithoutLengthEndsAtTheCloseAndAnnouncesNone) {
  const Fetched got = fetch("/until-close");
  EXPECT_TRUE(got.started);
  EXPECT_EQ(std::nullopt, got.announced);
  EXPECT_TRUE(got.bytes == pattern(3000));
}

TEST_F(HttpFetch, FailsOnStatusWithoutStartingTheBody) {
  Fetched got;
  try {
    fetch("/missing", 2, &got);
    ADD_FAILURE() << "no error";
  } catch (const HttpError& e) {
    EXPECT_EQ("cannot fetch '" + server_url("/missing") + "': HTTP 404", e.what());
  }
  EXPECT_FALSE(got.started);
  EXPECT_TRUE(got.chunk_sizes.empty());
}

TEST_F(HttpFetch, AsksForARangeAndHandsOnTheAnswersHead) {
  struct Case {
    const char* desc;
    std::optional<std::uint64_t> from;
    int status;  // 0: the request fails with HttpError 416
    const char* content_range;
    std::size_t first_byte;
  };
  const Case cases[] = {
      {"no range: the whole object", std::nullopt, 200, "", 0},
      {"the rest from byte 1000", 1000, 206, "bytes 1000-2999/3000", 1000},
      {"the last byte", 2999, 206, "bytes 2999-2999/3000", 2999},
      {"past the end", 3000, 0, "", 0},
  };
  for (const Case& c : cases) {
    Fetched got;
    try {
      fetch("/ranged", 2, &got, c.from);
      EXPECT_NE(0, c.status) << c.desc;
      EXPECT_EQ(c.status, got.head.status) << c.desc;
      EXPECT_EQ(c.content_range, got.head.content_range) << c.desc;
      EXPECT_TRUE(got.bytes == pattern(3000).substr(c.first_byte)) << c.desc;
    } catch (const HttpError& e) {
      EXPECT_EQ(0, c.status) << c.desc << ": " << e.what();
      EXPECT_EQ(416, e.status) << c.desc;
      EXPECT_FALSE(got.started) << c.desc;
    }
  }
}

// What arrived before a cut reaches the caller, though it fills no whole chunk, and the cut is
// an error of the transport (status 0), a clean close short of the Content-Length as well as a
// reset: a cut download goes on from there.
TEST_F(HttpFetch, HandsOnTheBytesThatArrivedBeforeACut) {
  struct Case {
    const char* path;
    bool clean_close;
  };
  for (const Case& c : {Case{"/reset", false}, Case{"/cut-short", true}}) {
    Fetched got;
    try {
      fetch(c.path, 2, &got);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const HttpError& e) {
      EXPECT_EQ(0, e.status) << c.path << ": " << e.what();
      EXPECT_EQ(c.clean_close, dynamic_cast<const BodyCutShort*>(&e) != nullptr) << c.path << ": " << e.what();
    }
    EXPECT_TRUE(got.started) << c.path;
    EXPECT_GT(got.bytes.size(), 0u) << c.path;
    EXPECT_LE(got.bytes.size(), 300000u) << c.path;
    EXPECT_TRUE(got.bytes == pattern(got.bytes.size())) << c.path;
  }
}

TEST_F(HttpFetch, TimesOutOnStallButNotOnSlowDrip) {
  struct Case {
    const char* desc;
    const char* path;
    bool fails;
    bool started;
  };
  const Case cases[] = {
      {"no status line within the time-out", "/stall-head", true, false},
      {"body stops for longer than the time-out", "/stall-body", true, true},
      {"a byte every 0.4 s, 4 s in all, time-out 1 s", "/drip", false, true},
  };
  for (const Case& c : cases) {
    Fetched got;
    try {
      fetch(c.path, 1, &got);
      EXPECT_FALSE(c.fails) << c.desc;
    } catch (const HttpError& e) {
      EXPECT_TRUE(c.fails) << c.desc << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("Timeout was reached"), std::string::npos) << e.what();
    }
    EXPECT_EQ(c.started, got.started) << c.desc;
  }
}

// More requests at once than the connections kept to an HTTP/1.1 host (MAX_HOST_CONNECTIONS):
// the one queued for a connection is not timed while it waits, here the whole 2.8 s of another's
// body, longer than its time-out of 2 s (which the handshakes made side by side with the test
// server, eight at once, need on a busy machine).
TEST_F(HttpFetch, ARequestWaitingForAConnectionIsNotTimed) {
  constexpr int REQUESTS = patcher::MAX_HOST_CONNECTIONS + 1;
  std::vector<Fetched> got(REQUESTS);
  std::vector<std::string> errors(REQUESTS);
  std::vector<std::thread> threads;
  for (int i = 0; i < REQUESTS; ++i) {
    threads.emplace_back([&, i] {
      try {
        fetch("/drip-queued", 2, &got[i]);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < REQUESTS; ++i) {
    EXPECT_EQ("", errors[i]) << i;
    EXPECT_EQ(std::string(7, 'q'), got[i].bytes) << i;
  }
}

TEST_F(HttpFetch, AcceptsALargeHeaderBlock) { EXPECT_EQ("ok", fetch("/flood").bytes); }

TEST_F(HttpFetch, PassesCallbackExceptionsThroughUnchanged) {
  const HttpRequest request{.url = server_url("/pattern/3000000"), .timeout = std::chrono::seconds(2)};
  int chunks = 0;
  EXPECT_THROW(patcher::http_fetch(
                   request, [](auto) {},
                   [&](std::span<const std::byte>) {
                     ++chunks;
                     throw std::logic_error("disk full");
                   }),
               std::logic_error);
  EXPECT_EQ(1, chunks);
  EXPECT_THROW(patcher::http_fetch(
                   request, [](auto) { throw std::logic_error("no"); }, [](auto) {}),
               std::logic_error);
  // The handle is usable after an aborted transfer.
  EXPECT_EQ(1000u, fetch("/pattern/1000").bytes.size());
}

TEST_F(HttpFetch, TakesTheProxyVariablesInAnyLetterCase) {
  const char* dead = std::getenv("PATCHER_DEAD_PORT");
  ASSERT_NE(nullptr, dead);
  const std::string proxy = std::string("http://127.0.0.1:") + dead;
  ::setenv("Https_Proxy", proxy.c_str(), 1);
  try {
    fetch("/pattern/10");
    ADD_FAILURE() << "went direct despite Https_Proxy";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("port " + std::string(dead)), std::string::npos) << e.what();
  }
  ::setenv("No_Proxy", "127.0.0.1", 1);
  EXPECT_EQ(10u, fetch("/pattern/10").bytes.size());
  ::unsetenv("No_Proxy");
  ::unsetenv("Https_Proxy");
}

}  // namespace
