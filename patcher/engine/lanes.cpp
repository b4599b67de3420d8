// run_in_lanes: a shared cursor over the jobs, taken under one lock so jobs begin in order.
#include "patcher/engine/lanes.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "patcher/engine/http.hpp"

namespace patcher {

void StopSignal::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void StopSignal::sleep(std::chrono::duration<double> seconds) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, seconds, [this] { return stopped(); });
  if (stopped()) throw TransferStopped();
}

void run_in_lanes(std::size_t count, int lanes, const std::function<void(std::size_t)>& begin,
                  const std::function<void(std::size_t, StopSignal&)>& job) {
  StopSignal stop;
  std::mutex mutex;  // guards `next` and `failure`, and keeps begin() calls one at a time
  std::size_t next = 0;
  std::exception_ptr failure;
  const auto fail = [&](std::exception_ptr error) {
    {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::move(error);
    }
    stop.stop();
  };
  const auto lane = [&] {
    for (;;) {
      std::size_t i = 0;
      try {
        const std::lock_guard lock(mutex);
        if (next == count || failure) return;
        i = next++;
        begin(i);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      try {
        job(i, stop);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
    }
  };

  const std::size_t threads = std::min(count, static_cast<std::size_t>(std::max(lanes, 1)));
  if (threads <= 1) {
    lane();
  } else {
    std::vector<std::thread> running;
    running.reserve(threads);
    try {
      for (std::size_t t = 0; t < threads; ++t) running.emplace_back(lane);
    } catch (const std::system_error&) {
      // No thread to be had: the lanes that did start share the work; with none, this one works.
      if (running.empty()) lane();
    }
    for (std::thread& t : running) t.join();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace patcher
