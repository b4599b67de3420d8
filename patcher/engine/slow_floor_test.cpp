#include "patcher/engine/slow_floor.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace patcher {
namespace {

// Arrivals as (second, bytes); the floor is asked at `check`.
struct Case {
  const char* desc;
  std::vector<std::pair<int, std::uint64_t>> arrivals;
  int check;
  bool too_slow;
};

std::vector<std::pair<int, std::uint64_t>> every_second(int from, int to, std::uint64_t bytes) {
  std::vector<std::pair<int, std::uint64_t>> out;
  for (int t = from; t <= to; ++t) out.emplace_back(t, bytes);
  return out;
}

template <typename... Lists>
std::vector<std::pair<int, std::uint64_t>> joined(Lists... lists) {
  std::vector<std::pair<int, std::uint64_t>> out;
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

TEST(SlowFloor, FailsATransferAveragingUnderTheFloorOverAWindow) {
  const std::uint64_t rate = SLOW_FLOOR_BYTES_PER_SECOND;
  const int window = static_cast<int>(SLOW_FLOOR_WINDOW.count());
  const Case cases[] = {
      {"nothing yet, but not a whole window", {}, window - 1, false},
      {"nothing for a whole window", {}, window, true},
      {"a trickle of a tenth of the floor", every_second(1, window + 1, rate / 10), window + 1, true},
      {"exactly the floor", every_second(1, 2 * window, rate), 2 * window, false},
      {"twice the floor for a long time", every_second(1, 10 * window, 2 * rate), 10 * window, false},
      {"a fast start, then a trickle", joined(every_second(1, 1, 100 * window * rate), every_second(2, 200, 10)), 200,
       true},
      {"a fast start is counted while it is within the window",
       joined(every_second(1, 1, 100 * window * rate), every_second(2, window - 1, 10)), window, false},
      // Bursts that a speed measured over a few seconds would call fast keep nothing alive
      // when the average over the window stays under the floor.
      {"a burst every five sixths of a window",
       joined(every_second(0, 0, 6 * rate), every_second(50, 50, 6 * rate), every_second(100, 100, 6 * rate)),
       window * 2, true},
      {"one big burst per window keeps the average",
       joined(every_second(0, 0, 2 * window * rate), every_second(window - 1, window - 1, 2 * window * rate),
              every_second(2 * window - 2, 2 * window - 2, 2 * window * rate)),
       2 * window, false},
  };
  for (const Case& c : cases) {
    const auto start = SlowFloor::Clock::time_point{} + std::chrono::hours(1);
    SlowFloor floor(start);
    bool slow_before = false;
    for (const auto& [second, bytes] : c.arrivals) {
      floor.add(bytes, start + std::chrono::seconds(second));
      if (second < c.check && floor.too_slow(start + std::chrono::seconds(second))) slow_before = true;
    }
    EXPECT_EQ(c.too_slow, floor.too_slow(start + std::chrono::seconds(c.check))) << c.desc;
    if (!c.too_slow) {
      EXPECT_FALSE(slow_before) << c.desc << ": too slow on the way";
    }
  }
}

}  // namespace
}  // namespace patcher
