// One thread drives every libcurl transfer of the process through one multi handle, so that
// requests made from several threads at once share the host's connections: HTTP/2 streams on
// one connection where the host offers it, otherwise up to host_connections() HTTP/1.1 ones.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace patcher {

/// One transfer as the driver sees it. Owned by the thread that made the request; the fields
/// below `easy` are guarded by CurlMulti::mutex().
struct CurlJob {
  CURL* easy = nullptr;
  /// When set, the driver ends the transfer while it waits for a connection (the transfer's
  /// own progress callback ends it once it runs).
  const std::atomic<bool>* stop = nullptr;
  /// Speaks HTTP/1.1 even to a host that multiplexes: admitted only while a connection is free.
  bool one_connection_each = false;
  bool done = false;  // libcurl finished it (or it was stopped before it started)
  CURLcode result = CURLE_OK;
  bool stopped_waiting = false;  // ended by `stop` before it was handed to libcurl
  bool released = false;         // out of the driver for good (after finish())
  std::condition_variable changed;

  // The driver's own; touched only on its thread.
  bool in_multi = false;
};

class CurlMulti {
 public:
  /// The process's driver, started on first use and never stopped (a window closed during a
  /// download ends the process without unwinding the thread that waits on it).
  static CurlMulti& instance();

  std::mutex& mutex() { return mutex_; }

  /// An easy handle for a new transfer: one that served an earlier transfer when there is one
  /// (options reset, its TLS session cache kept), else a new one. Null when libcurl cannot
  /// make one.
  CURL* take_handle();
  /// Returns a handle that is in no transfer any more.
  void give_back(CURL* easy);

  /// Hands `job` to the driver; libcurl gets it once a connection can take it. Lock not held.
  void start(CurlJob& job);
  /// Continues a transfer whose write callback returned CURL_WRITEFUNC_PAUSE. Lock not held.
  void resume(CurlJob& job);
  /// The same at `when` (or once its stop is set). Called on the driver's thread, from a callback.
  void resume_at(CurlJob& job, std::chrono::steady_clock::time_point when);
  /// Takes `job` out of the driver, finished or not, and waits until it is; `job.easy` may be
  /// cleaned up afterwards. Lock not held.
  void finish(CurlJob& job);
  /// Called from a transfer's header callback once its protocol is known: a host that
  /// multiplexes may take every waiting transfer at once.
  void note_protocol(long http_version);

 private:
  CurlMulti();
  void run();
  void admit_waiting();
  /// Resumes the held transfers that are due; the milliseconds until the next one, 1000 at most.
  int resume_held();
  void wake();

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  // Requests from other threads, taken by the driver on its next turn.
  std::vector<CurlJob*> to_start_;
  std::vector<CurlJob*> to_resume_;
  std::vector<CurlJob*> to_finish_;
  // The driver's own.
  std::vector<CURL*> spare_handles_;  // guarded by mutex_
  std::deque<CurlJob*> waiting_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, CurlJob*>> held_;  // resume_at's
  std::size_t in_flight_ = 0;
  long connections_ = 0;  // libcurl's limit per host as last set
  bool multiplexed_ = false;
  std::thread thread_;
};

}  // namespace patcher
