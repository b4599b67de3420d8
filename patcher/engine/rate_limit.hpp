// The bandwidth limit: one token bucket that every transfer of a run draws from, fed by the bytes
// as they are received, so the whole run stays under the player's limit however many are in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "patcher/engine/http.hpp"

namespace patcher {

/// `max_download_rate` is given in KiB/s: this many bytes a second each.
inline constexpr std::uint64_t RATE_UNIT = 1024;

/// A token bucket of `bytes_per_second` that holds up to BURST of them: bytes taken past what it
/// holds are paid for by waiting, one taker after another, so the average over any stretch longer
/// than a second is the limit.
class RateLimit final : public ReceiveBudget {
 public:
  using Clock = std::chrono::steady_clock;
  /// How long a bucket left full may be drawn from without waiting.
  static constexpr std::chrono::milliseconds BURST{250};

  explicit RateLimit(std::uint64_t bytes_per_second);

  /// Draws `bytes` received at `now`; the time the taker must wait before it takes more.
  std::chrono::duration<double> draw(std::uint64_t bytes, Clock::time_point now);
  /// ReceiveBudget: draws `bytes` received now.
  void take(std::size_t bytes) override;
  /// ReceiveBudget: the time at which every byte drawn is paid for.
  Clock::time_point spent_until() override;

 private:
  const double bytes_per_second_;
  std::mutex mutex_;  // guards `paid_until_`
  /// The time at which every byte drawn so far is paid for at the limit (none drawn: long ago).
  Clock::time_point paid_until_{};
};

}  // namespace patcher
