/*
 * Exercises run_workers in two ways: with jobs that succeed, recording which job ran on which
 * thread, and with a job that fails while the others are still busy. The first test checks order,
 * single execution and worker numbering for several mixes of jobs and threads. The second uses
 * atomics to line the jobs up, so that the failure comes when every worker holds a job.
 */
#include "patchlib/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support/test_support.hpp"

namespace patchlib {
namespace {

TEST(RunWorkers, EachJobOnceInOrderOnTheThreadsAsked) {
  struct Case {
    const char* desc;
    std::size_t count, threads, most_workers;
  };
  // most_workers is the smaller of count and threads: 3 jobs on 8 threads use at most 3 workers.
  const Case cases[] = {
      {"no jobs", 0, 4, 0},
      {"fewer jobs than threads", 3, 8, 3},
      {"more jobs than threads", 40, 4, 4},
      {"one thread: the calling one", 10, 1, 1},
  };
  for (const Case& c : cases) {
    std::mutex mutex;
    std::vector<std::size_t> taken;
    std::vector<int> runs(c.count, 0);
    std::set<std::size_t> workers;
    std::set<std::thread::id> threads;
    run_workers(c.threads, {.count = c.count,
                            .run =
                                [&](std::size_t i, std::size_t worker) {
                                  const std::lock_guard lock(mutex);
                                  ++runs[i];
                                  workers.insert(worker);
                                  threads.insert(std::this_thread::get_id());
                                  // Taken before it runs; the other threads may have taken later ones meanwhile.
                                  EXPECT_LT(i, taken.size()) << c.desc << ": taken, then run";
                                },
                            .take = [&](std::size_t i) { taken.push_back(i); }});
    std::vector<std::size_t> in_order(c.count);
    for (std::size_t i = 0; i < c.count; ++i) in_order[i] = i;
    EXPECT_EQ(in_order, taken) << c.desc;
    EXPECT_EQ(std::vector<int>(c.count, 1), runs) << c.desc;
    // An upper bound only, because a quick thread may finish the jobs before another gets one.
    EXPECT_LE(workers.size(), c.most_workers) << c.desc;
    for (std::size_t w : workers) EXPECT_LT(w, c.most_workers) << c.desc;
    EXPECT_EQ(workers.size(), threads.size()) << c.desc << ": one number per thread";
    if (c.threads == 1 && c.count > 0) {
      // With one thread asked for, run_workers starts none and does all the work on the caller.
      EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()}, threads) << c.desc;
    }
  }
}

// Job 1 fails while the jobs beside it wait to be told: they give up, their own errors are
// dropped, no later job starts, and the first failure is the one thrown.
TEST(RunWorkers, FirstFailureStopsTheOthersAndIsThrown) {
  // Far below the 100 jobs, so a job started after the failure would show in the counts.
  constexpr std::size_t THREADS = 4;
  std::atomic<bool> told{false};
  std::atomic<int> told_calls{0};
  std::atomic<int> started{0};
  std::atomic<std::size_t> highest{0};
  test_support::expect_error(
      [&] {
        run_workers(THREADS,
                    {.count = 100,
                     .run =
                         [&](std::size_t i, std::size_t) {
                           ++started;
                           // Raises highest to i without a lock: a failed exchange reloads seen,
                           // and the loop ends once i is no longer greater.
                           std::size_t seen = highest.load();
                           while (i > seen && !highest.compare_exchange_weak(seen, i)) {
                           }
                           if (i == 1) {
                             // The others are running by now (a while at most).
                             const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                             // Waiting until all four jobs have started makes the failure arrive
                             // while the other three are running; the deadline keeps the test from
                             // hanging.
                             while (started < static_cast<int>(THREADS) && std::chrono::steady_clock::now() < deadline)
                               std::this_thread::yield();
                             throw std::runtime_error("job 1 failed");
                           }
                           // on_failure is called after the first exception is stored, so what
                           // these jobs throw once told comes too late to replace it.
                           const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                           while (!told && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                           throw std::runtime_error("given up");
                         },
                     .on_failure =
                         [&] {
                           ++told_calls;
                           told = true;
                         }});
      },
      "job 1 failed");
  EXPECT_EQ(1, told_calls.load());
  // Each of the four workers took one job and ended when that job threw.
  EXPECT_EQ(static_cast<int>(THREADS), started.load()) << "none started after the failure";
  // Jobs are taken in order, so the four started ones are 0 to 3.
  EXPECT_EQ(THREADS - 1, highest.load());
}

}  // namespace
}  // namespace patchlib
