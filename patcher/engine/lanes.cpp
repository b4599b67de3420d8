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

  // The calling thread is one of the lanes.
  const std::size_t lanes_wanted = std::min(count, static_cast<std::size_t>(std::max(lanes, 1)));
  std::vector<std::thread> others;
  if (lanes_wanted > 1) {
    others.reserve(lanes_wanted - 1);
    try {
      while (others.size() < lanes_wanted - 1) others.emplace_back(lane);
    } catch (const std::system_error&) {
      // No more threads to be had: the lanes that did start share the work.
    }
  }
  lane();
  for (std::thread& t : others) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace patcher
