// The token bucket, kept as the time at which the bytes drawn are paid for: a full bucket is a
// time at least BURST in the past, and a wait is how far that time lies ahead of now.
#include "patcher/engine/rate_limit.hpp"

#include <algorithm>

namespace patcher {

RateLimit::RateLimit(std::uint64_t bytes_per_second) : bytes_per_second_(static_cast<double>(bytes_per_second)) {}

std::chrono::duration<double> RateLimit::draw(std::uint64_t bytes, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  // What an idle bucket has gathered is no more than BURST's worth.
  paid_until_ = std::max(paid_until_, now - BURST) +
                std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second_));
  return std::max(std::chrono::duration<double>(paid_until_ - now), std::chrono::duration<double>(0));
}

void RateLimit::take(std::size_t bytes) { draw(bytes, Clock::now()); }

RateLimit::Clock::time_point RateLimit::spent_until() {
  const std::lock_guard lock(mutex_);
  return paid_until_;
}

}  // namespace patcher
