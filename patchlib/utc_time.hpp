// UTC times as a manifest writes them: "YYYY-MM-DDTHH:MM:SSZ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace patchlib {

/// Seconds since 1970-01-01T00:00:00Z of a text in exactly the form "YYYY-MM-DDTHH:MM:SSZ"
/// (years 1970 to 9999, a real calendar date, hours 00-23, minutes and seconds 00-59), or
/// nullopt for anything else.
std::optional<std::int64_t> parse_utc_time(std::string_view text);

/// The text of `seconds` since 1970-01-01T00:00:00Z (0 to the end of 9999) in that form.
std::string format_utc_time(std::int64_t seconds);

}  // namespace patchlib
