// Jobs run side by side on a few threads, started strictly in order, stopped together on the
// first failure: the shape of several downloads in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace patcher {

/// Set once any job has failed: the jobs still running should give up soon. Their pauses
/// (`sleep`) end at once when it is set.
class StopSignal {
 public:
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& flag() const { return stopped_; }
  void stop();
  /// Waits `seconds` or until stopped; throws TransferStopped (http.hpp) when stopped.
  void sleep(std::chrono::duration<double> seconds);

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

/// Runs job(i, stop) for i from 0 to count - 1 on up to `lanes` threads (the calling thread
/// alone when `lanes` is 1). `begin(i)` is called in the order of i, one at a time, right
/// before job i starts; no job starts after `begin` or a job has thrown. On the first failure
/// `stop` is set for the jobs still running, and once every job has ended that first
/// failure is rethrown (what the stopped jobs threw is dropped).
void run_in_lanes(std::size_t count, int lanes, const std::function<void(std::size_t i)>& begin,
                  const std::function<void(std::size_t i, StopSignal& stop)>& job);

}  // namespace patcher
