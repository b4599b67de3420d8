#include "patchlib/utc_time.hpp"

#include <gtest/gtest.h>

namespace patchlib {
namespace {

TEST(UtcTime, KnownInstantsBothWays) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2000-02-29T12:34:56Z", 951827696},  // a leap day of a century leap year
      {"2020-01-01T00:00:00Z", 1577836800},
      {"2038-01-19T03:14:08Z", 2147483648},  // past 32-bit seconds
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.seconds, parse_utc_time(c.text)) << c.text;
    EXPECT_EQ(c.text, format_utc_time(c.seconds)) << c.text;
  }
}

TEST(UtcTime, RefusesOtherForms) {
  const char* const texts[] = {
      "2020-01-01T00:00:00",        // no zone
      "2020-01-01T00:00:00+00:00",  // an offset instead of Z
      "2020-01-01 00:00:00Z",       // a space for T
      "2020-1-01T00:00:00Z",        // one-digit month
      "2021-02-29T00:00:00Z",       // not a leap year
      "2020-13-01T00:00:00Z",      "2020-00-10T00:00:00Z", "2020-01-32T00:00:00Z",
      "2020-01-01T24:00:00Z",      "2020-01-01T00:60:00Z", "2020-01-01T00:00:60Z",
      "1969-12-31T23:59:59Z",  // before 1970
      "+020-01-01T00:00:00Z",      "2020-01-01t00:00:00z", "",
  };
  for (const char* text : texts) EXPECT_FALSE(parse_utc_time(text).has_value()) << text;
}

}  // namespace
}  // namespace patchlib
