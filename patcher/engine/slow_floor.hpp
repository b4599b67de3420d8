// The least speed a transfer must keep: a host that trickles a few bytes at a time would
// otherwise hold a download open for ever, since each read brings something before its time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace patcher {

/// A transfer that brings fewer than SLOW_FLOOR_BYTES_PER_SECOND × SLOW_FLOOR_WINDOW bytes in
/// any stretch of SLOW_FLOOR_WINDOW fails like a time-out. Fixed in the program on purpose: a
/// setting would let a configuration turn the floor off.
inline constexpr std::uint64_t SLOW_FLOOR_BYTES_PER_SECOND = 1024;
inline constexpr std::chrono::seconds SLOW_FLOOR_WINDOW{60};

/// Counts one transfer's bytes against the floor. Both HTTPS backends use it, so a trickling host
/// meets the same rule on every platform.
class SlowFloor {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SlowFloor(Clock::time_point start);
  /// Counts `bytes` that arrived at `now` (not earlier than the last call's).
  void add(std::uint64_t bytes, Clock::time_point now);
  /// Whether the last SLOW_FLOOR_WINDOW before `now` (measured to about a second) brought fewer
  /// bytes than the floor asks; false until a whole window has passed since the start.
  bool too_slow(Clock::time_point now);

 private:
  // (when, bytes received by then), oldest first, at least a second apart: about one window's
  // worth is kept, so the memory stays small however long the transfer runs.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> marks_;
  std::uint64_t received_ = 0;
};

}  // namespace patcher
