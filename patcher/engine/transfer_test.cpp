// The stop signal and the transport: one stop reaches every request and pause that watches it.
#include "patcher/engine/transfer.hpp"
#include "patchlib/io_block.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace patcher {
namespace {

using Seconds = std::chrono::duration<double>;

TEST(StopSignal, APartStopsWithTheWholeButNotTheOtherWay) {
  StopSignal whole;
  StopSignal part(&whole);
  StopSignal part_of_part(&part);
  part_of_part.stop();
  EXPECT_FALSE(part.stopped());
  EXPECT_FALSE(whole.stopped());

  // A pause of the part ends when the whole is stopped.
  std::future<bool> waited = std::async(std::launch::async, [&] { return part.wait_for(std::chrono::seconds(60)); });
  whole.stop();
  ASSERT_EQ(std::future_status::ready, waited.wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(waited.get());
  EXPECT_TRUE(part.stopped());

  const StopSignal late(&whole);
  EXPECT_TRUE(late.stopped()) << "made from a stopped signal";
}

TEST(Transport, TheStopReachesEachRequestAndPause) {
  struct Case {
    const char* desc;
    bool with_signal, stopped;
    bool fetched, slept;  // whether the request reached the fetch, the pause the caller's sleep
  };
  const Case cases[] = {
      {"no stop signal: the calls as they are", false, false, true, true},
      {"a signal not set: the request carries it", true, false, true, true},
      {"a signal set: neither is made", true, true, false, false},
  };
  for (const Case& c : cases) {
    std::optional<HttpRequest> sent;
    std::vector<double> slept;
    Transport transport([&](const HttpRequest& r, const ResponseStartFn&, const BytesFn&) { sent = r; },
                        [&](Seconds s) { slept.push_back(s.count()); });
    StopSignal signal;
    if (c.with_signal) transport = transport.stopped_by(signal);
    if (c.stopped) signal.stop();
    const HttpRequest request{.url = "https://cdn.test/a"};
    if (c.stopped) {
      EXPECT_THROW(transport.fetch(request, {}, {}), TransferStopped) << c.desc;
      EXPECT_THROW(transport.sleep(Seconds(1.5)), TransferStopped) << c.desc;
    } else {
      transport.fetch(request, {}, {});
      transport.sleep(Seconds(1.5));
    }
    EXPECT_EQ(c.fetched, sent.has_value()) << c.desc;
    if (sent) {
      EXPECT_EQ("https://cdn.test/a", sent->url) << c.desc;
      EXPECT_EQ(c.with_signal ? &signal.flag() : nullptr, sent->stop) << c.desc;
    }
    EXPECT_EQ(c.slept ? std::vector<double>{1.5} : std::vector<double>{}, slept) << c.desc;
  }
}

// Without a sleep of the caller's, a pause is the real clock's, and a stop cuts it short.
TEST(Transport, AStopEndsARealPauseAtOnce) {
  StopSignal signal;
  const Transport transport = Transport(http_fetch).stopped_by(signal);
  std::future<void> paused = std::async(std::launch::async, [&] { transport.sleep(std::chrono::seconds(60)); });
  signal.stop();
  ASSERT_EQ(std::future_status::ready, paused.wait_for(std::chrono::seconds(30)));
  EXPECT_THROW(paused.get(), TransferStopped);
}

TEST(RateLimit, WaitsWhatTheBytesPastTheBurstTakeAtTheRate) {
  using namespace std::chrono_literals;
  struct Draw {
    std::chrono::milliseconds at;  // since the start
    std::uint64_t bytes;
    double wait;  // seconds
  };
  struct Case {
    const char* desc;
    std::vector<Draw> draws;
  };
  // 1000 bytes a second; a bucket left idle holds a quarter of a second's worth.
  const Case cases[] = {
      {"a first draw within the burst waits nothing", {{0ms, 250, 0}}},
      {"past the burst, the rest at the rate", {{0ms, 1250, 1.0}}},
      {"draws one after another queue up", {{0ms, 1250, 1.0}, {0ms, 500, 1.5}}},
      {"a taker that waited is even again", {{0ms, 1250, 1.0}, {1000ms, 500, 0.5}}},
      {"an idle bucket gathers no more than the burst", {{0ms, 250, 0}, {10000ms, 1250, 1.0}}},
  };
  for (const Case& c : cases) {
    RateLimit limit(1000);
    const RateLimit::Clock::time_point start = RateLimit::Clock::now();
    for (const Draw& d : c.draws) EXPECT_NEAR(d.wait, limit.draw(d.bytes, start + d.at).count(), 1e-6) << c.desc;
  }
}

// The limit is drawn from where the bytes come off the network: the backend gets it with each
// request, stopped or not.
TEST(Transport, ALimitGoesWithEveryRequest) {
  RateLimit limit(1000);
  StopSignal signal;
  std::vector<HttpRequest> sent;
  const Transport limited = Transport([&](const HttpRequest& r, const ResponseStartFn&, const BytesFn&) {
                              sent.push_back(r);
                            }).limited_by(limit);
  limited.fetch(HttpRequest{.url = "https://cdn.test/a"}, {}, {});
  limited.stopped_by(signal).fetch(HttpRequest{.url = "https://cdn.test/b"}, {}, {});
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(&limit, sent[0].budget);
  EXPECT_EQ(nullptr, sent[0].stop);
  EXPECT_EQ(&limit, sent[1].budget);
  EXPECT_EQ(&signal.flag(), sent[1].stop);
}

}  // namespace
}  // namespace patcher
