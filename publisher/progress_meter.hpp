// The hashing progress line that publish-release shows on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace publisher {

/// Redraws one line on `out` ("\r"), at most ten times a second: bytes done of the total,
/// percent and speed. Not thread-safe; the builder already serialises its progress calls.
class ProgressMeter {
 public:
  ProgressMeter(std::uint64_t total, std::FILE* out);
  /// Counts `bytes` more hashed.
  void add(std::uint64_t bytes);
  /// Draws the final state and ends the line.
  void finish();

 private:
  void draw();

  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::FILE* out_;
  std::chrono::steady_clock::time_point start_, last_draw_;
};

/// "12.3 MB" style sizes in decimal megabytes.
std::string format_mb(std::uint64_t bytes);

}  // namespace publisher
