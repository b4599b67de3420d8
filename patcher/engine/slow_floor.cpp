// SlowFloor: a sliding window over marks taken at most once a second.
#include "patcher/engine/slow_floor.hpp"

namespace patcher {

SlowFloor::SlowFloor(Clock::time_point start) { marks_.emplace_back(start, 0); }

void SlowFloor::add(std::uint64_t bytes, Clock::time_point now) {
  received_ += bytes;
  if (now - marks_.back().first >= std::chrono::seconds(1)) marks_.emplace_back(now, received_);
}

bool SlowFloor::too_slow(Clock::time_point now) {
  const Clock::time_point window_start = now - SLOW_FLOOR_WINDOW;
  // The oldest mark kept is the last one at or before the window's start: the bytes counted
  // since then arrived within a window (and at most a second more).
  while (marks_.size() > 1 && marks_[1].first <= window_start) marks_.pop_front();
  if (marks_.front().first > window_start) return false;  // not a whole window yet
  const std::uint64_t least = SLOW_FLOOR_BYTES_PER_SECOND * static_cast<std::uint64_t>(SLOW_FLOOR_WINDOW.count());
  return received_ - marks_.front().second < least;
}

}  // namespace patcher
