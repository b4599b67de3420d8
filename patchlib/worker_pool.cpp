// run_workers: a shared cursor over the jobs, taken under one lock so they start in order.
#include "patchlib/worker_pool.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace patchlib {

void run_workers(std::size_t threads, const WorkerJobs& jobs) {
  std::mutex mutex;  // guards `next` and `failure`, and keeps take() calls one at a time
  std::size_t next = 0;
  std::exception_ptr failure;
  const auto fail = [&](std::exception_ptr error) {
    {
      const std::lock_guard lock(mutex);
      if (failure) return;
      failure = std::move(error);
    }
    if (jobs.on_failure) jobs.on_failure();
  };
  const auto work = [&](std::size_t worker) {
    for (;;) {
      std::size_t i = 0;
      try {
        const std::lock_guard lock(mutex);
        if (next == jobs.count || failure) return;
        i = next++;
        if (jobs.take) jobs.take(i);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      try {
        jobs.run(i, worker);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
    }
  };

  const std::size_t wanted = std::min(jobs.count, std::max<std::size_t>(threads, 1));
  std::vector<std::thread> others;
  if (wanted > 1) {
    others.reserve(wanted - 1);
    try {
      while (others.size() < wanted - 1) others.emplace_back(work, others.size() + 1);
    } catch (const std::system_error&) {
      // No more threads to be had: those that did start share the work.
    }
  }
  work(0);
  for (std::thread& t : others) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace patchlib
