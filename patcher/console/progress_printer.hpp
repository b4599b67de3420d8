// Console mode's progress line, rewritten in place with a carriage return.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "patcher/engine/callbacks.hpp"

namespace patcher {

/// Seconds on some clock; the printer's throttle reads it.
using ClockFn = std::function<double()>;

/// Wall-clock time in seconds.
double wall_clock_seconds();

/// What the progress line says is under way: downloading, or hashing for a repair.
inline constexpr std::string_view UPDATING_LABEL = "更新中";
inline constexpr std::string_view VERIFYING_LABEL = "校驗中";

/// The text of one progress line: "\r", `label`, " ", gdone / gtotal as a percentage (100 when
/// gtotal is 0) with one decimal right-aligned in 5 places, "%  ", then the first 40 code points
/// of `rel` padded with spaces to 40 code points.
std::string progress_line(std::string_view rel, std::uint64_t gdone, std::uint64_t gtotal,
                          std::string_view label = UPDATING_LABEL);

/// A progress callback that writes progress_line to `out`, flushed, without a line feed: on
/// its first call, when more than 0.2 s have passed since its last output, and whenever the
/// current file is complete.
ProgressFn make_progress_printer(std::ostream& out, ClockFn now = wall_clock_seconds,
                                 std::string_view label = UPDATING_LABEL);

}  // namespace patcher
