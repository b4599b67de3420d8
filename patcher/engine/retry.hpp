// The retry schedule that the manifest fetch and the resumed downloads share.
#pragma once

#include <chrono>
#include <functional>

namespace patcher {

/// Waits the given time; the retry loop's pause, replaceable in tests.
using SleepFn = std::function<void(std::chrono::duration<double> seconds)>;

/// Sleeps the calling thread.
void sleep_for_real(std::chrono::duration<double> seconds);

/// Attempts of one request or one body, the first included.
inline constexpr int RETRY_TRIES = 3;

/// The pause after failed attempt `n` (from 1) when another remains: 1.5 × n seconds.
inline std::chrono::duration<double> retry_wait(int n) { return std::chrono::duration<double>(1.5 * n); }

}  // namespace patcher
