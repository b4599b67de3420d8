// The two callbacks through which the engine reports to a front end.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace patcher {

/// Receives one line of text (no line feed) for the player to read.
using LogFn = std::function<void(std::string_view line)>;

/// Called after each chunk of a download: `rel` is the file's relative path, `done` its bytes
/// received so far, `size` its manifest size, `gdone` the bytes of the whole plan accounted so
/// far (`done` included) and `gtotal` the plan's total.
using ProgressFn = std::function<void(std::string_view rel, std::uint64_t done, std::uint64_t size, std::uint64_t gdone,
                                      std::uint64_t gtotal)>;

}  // namespace patcher
