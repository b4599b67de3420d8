// How many downloads run side by side under a bandwidth limit.
#include "patcher/engine/update_settings.hpp"

#include <gtest/gtest.h>

namespace patcher {
namespace {

TEST(UpdateSettings, ALowLimitRunsFewerDownloadsEachAboveTheFloor) {
  struct Case {
    int lanes;
    std::uint64_t bytes_per_second;
    int expected;
  };
  const Case cases[] = {
      {8, 1024, 1},          // 1 KiB/s: one download, the whole limit
      {8, 8 * 1024 - 1, 1},  // under one share
      {8, 16 * 1024, 2},     // two shares of 8 KiB/s
      {8, 64 * 1024, 8},     // every lane its share
      {8, 2048 * 1024, 8},   // never more than configured
      {1, 2048 * 1024, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, lanes_under_limit(c.lanes, c.bytes_per_second)) << c.lanes << " " << c.bytes_per_second;
}

}  // namespace
}  // namespace patcher
