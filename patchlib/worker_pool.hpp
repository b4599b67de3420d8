// Jobs shared out to a few threads, the calling thread one of them, ended together on the first
// failure: the one shape of every parallel pass (hashing a release, checking an install, the
// updater's downloads side by side).
#pragma once

#include <cstddef>
#include <functional>

namespace patchlib {

/// What run_workers runs.
struct WorkerJobs {
  /// The jobs are numbered 0 to count - 1.
  std::size_t count = 0;
  /// Runs job `i` on the thread numbered `worker` (from 0, below the number of threads run), so
  /// a thread can keep what it reuses from one job to the next, such as a buffer.
  std::function<void(std::size_t i, std::size_t worker)> run;
  /// When given, called with each job as it is taken, in the order of i and one call at a time,
  /// right before it runs; what it throws counts as the job's failure.
  std::function<void(std::size_t i)> take = {};
  /// When given, called once on the first failure, while other jobs may still be running, to tell
  /// them to give up.
  std::function<void()> on_failure = {};
};

/// Runs every job on up to `threads` threads (no more than there are jobs), the calling thread
/// one of them (alone when `threads` is 1), taking the jobs in the order of i. Once a job has
/// thrown no other starts; when every thread has ended, that first exception is rethrown (what
/// the jobs told to give up threw afterwards is dropped). A thread that the system cannot start
/// is done without: those that did start share its jobs.
void run_workers(std::size_t threads, const WorkerJobs& jobs);

}  // namespace patchlib
