// Converting between calendar UTC times and seconds, on the proleptic Gregorian calendar.
#include "patchlib/utc_time.hpp"

#include <chrono>
#include <cstdio>

namespace patchlib {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;

// Reads `count` decimal digits at `pos`; -1 when one is not a digit.
int digits(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_utc_time(std::string_view text) {
  // Every separator at its place: "YYYY-MM-DDTHH:MM:SSZ" is 20 characters.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z')
    return std::nullopt;
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (year < 1970 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
}

std::string format_utc_time(std::int64_t seconds) {
  const std::chrono::sys_days day{std::chrono::days(seconds / SECONDS_PER_DAY)};
  const std::chrono::year_month_day date{day};
  const std::int64_t in_day = seconds % SECONDS_PER_DAY;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return text;
}

}  // namespace patchlib
