// CurlMulti: requests from other threads go through short lists under one lock; the driver takes
// them on its next turn and otherwise waits in curl_multi_poll, woken by curl_multi_wakeup.
#include "patcher/engine/curl_multi.hpp"

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "patcher/engine/http.hpp"

namespace patcher {

namespace {

// Connections kept open between transfers: a few HTTP/1.1 ones, or one multiplexed.
constexpr long CACHED_CONNECTIONS = 2 * MAX_HOST_CONNECTIONS;

}  // namespace

CurlMulti& CurlMulti::instance() {
  static CurlMulti* const driver = new CurlMulti();
  return *driver;
}

CurlMulti::CurlMulti() {
  // The bodies' blocks (up to 1 MiB each) are taken on the driver's thread and let go on the
  // callers': with glibc's own thresholds each is mapped afresh, or its arena trimmed, and its
  // pages faulted in again on the one thread that receives every body (a first installation of
  // 5,253 files: 3.52 s, against 2.85 s with the memory kept).
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return;  // every request then fails at take_handle's caller
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, CACHED_CONNECTIONS);
  thread_ = std::thread([this] { run(); });
  thread_.detach();
}

CURL* CurlMulti::take_handle() {
  if (multi_ == nullptr) return nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (!spare_handles_.empty()) {
      CURL* easy = spare_handles_.back();
      spare_handles_.pop_back();
      curl_easy_reset(easy);  // the options only; its TLS session cache stays
      return easy;
    }
  }
  return curl_easy_init();
}

void CurlMulti::give_back(CURL* easy) {
  const std::lock_guard lock(mutex_);
  spare_handles_.push_back(easy);
}

void CurlMulti::wake() { curl_multi_wakeup(multi_); }

void CurlMulti::start(CurlJob& job) {
  {
    const std::lock_guard lock(mutex_);
    to_start_.push_back(&job);
  }
  wake();
}

void CurlMulti::resume(CurlJob& job) {
  {
    const std::lock_guard lock(mutex_);
    to_resume_.push_back(&job);
  }
  wake();
}

void CurlMulti::resume_at(CurlJob& job, std::chrono::steady_clock::time_point when) { held_.emplace_back(when, &job); }

void CurlMulti::finish(CurlJob& job) {
  std::unique_lock lock(mutex_);
  // Done: the driver holds it nowhere any more (its handle out of the multi, out of the waiting
  // and held lists), so it is let go here without a turn of the driver's.
  if (job.done) {
    std::erase(to_resume_, &job);
    job.released = true;
    return;
  }
  to_finish_.push_back(&job);
  lock.unlock();
  wake();
  lock.lock();
  job.changed.wait(lock, [&] { return job.released; });
}

void CurlMulti::note_protocol(long http_version) {
  multiplexed_ = http_version == CURL_HTTP_VERSION_2_0 || http_version == CURL_HTTP_VERSION_3;
}

void CurlMulti::admit_waiting() {
  // Set here, on the driver's thread, which alone may touch the multi handle.
  if (const long connections = host_connections(); connections != connections_) {
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    connections_ = connections;
  }
  // Until a host is seen to multiplex, no more transfers than connections: one that waited in
  // libcurl's own queue for a connection could time out there.
  const auto limit = [this](const CurlJob& job) {
    return multiplexed_ && !job.one_connection_each ? std::numeric_limits<std::size_t>::max()
                                                    : static_cast<std::size_t>(connections_);
  };
  while (!waiting_.empty() && in_flight_ < limit(*waiting_.front())) {
    CurlJob* job = waiting_.front();
    waiting_.pop_front();
    curl_easy_setopt(job->easy, CURLOPT_PRIVATE, job);
    const CURLMcode added = curl_multi_add_handle(multi_, job->easy);
    if (added != CURLM_OK) {
      const std::lock_guard lock(mutex_);
      job->done = true;
      job->result = CURLE_FAILED_INIT;
      job->changed.notify_all();
      continue;
    }
    job->in_multi = true;
    ++in_flight_;
  }
}

int CurlMulti::resume_held() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<CurlJob*> due;
  auto next = now + std::chrono::seconds(1);
  std::erase_if(held_, [&](const auto& held) {
    const bool stopped = held.second->stop != nullptr && held.second->stop->load();
    if (held.first <= now || stopped) {
      due.push_back(held.second);
      return true;
    }
    next = std::min(next, held.first);
    return false;
  });
  // Resumed after the list is settled: a write callback run by the resume may hold it again.
  for (CurlJob* job : due)
    if (job->in_multi) curl_easy_pause(job->easy, CURLPAUSE_CONT);
  if (!held_.empty() && !due.empty()) return 0;  // held again meanwhile: look once more at once
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 1000));
}

void CurlMulti::run() {
  std::vector<CurlJob*> starting, resuming, finishing;
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      starting.swap(to_start_);
      resuming.swap(to_resume_);
      finishing.swap(to_finish_);
      // A finished transfer's owner may let it go without this thread (finish), so it is not
      // looked at once the lock is released.
      std::erase_if(resuming, [](const CurlJob* job) { return job->done; });
    }
    for (CurlJob* job : starting) waiting_.push_back(job);
    // Before the finished ones: a transfer resumed and then given up in one turn is resumed
    // while its handle is still in the multi, and never after.
    for (CurlJob* job : resuming)
      if (job->in_multi) curl_easy_pause(job->easy, CURLPAUSE_CONT);
    for (CurlJob* job : finishing) {
      std::erase_if(held_, [job](const auto& held) { return held.second == job; });
      if (job->in_multi) {
        curl_multi_remove_handle(multi_, job->easy);
        job->in_multi = false;
        --in_flight_;
      }
      waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), job), waiting_.end());
      const std::lock_guard lock(mutex_);
      job->released = true;
      job->changed.notify_all();
    }
    starting.clear();
    resuming.clear();
    finishing.clear();

    // A transfer still waiting for a connection sees no progress callback of its own.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      CurlJob* job = *it;
      if (job->stop == nullptr || !job->stop->load()) {
        ++it;
        continue;
      }
      it = waiting_.erase(it);
      const std::lock_guard lock(mutex_);
      job->done = true;
      job->stopped_waiting = true;
      job->changed.notify_all();
    }

    admit_waiting();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CurlJob* job = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
      const CURLcode result = message->data.result;
      curl_multi_remove_handle(multi_, message->easy_handle);  // `message` is invalid from here on
      job->in_multi = false;
      --in_flight_;
      std::erase_if(held_, [job](const auto& held) { return held.second == job; });
      const std::lock_guard lock(mutex_);
      job->done = true;
      job->result = result;
      job->changed.notify_all();
    }
    admit_waiting();
    // Wakes for the sockets, a timer of libcurl's, curl_multi_wakeup, the next transfer held by
    // resume_at, or after a second at most, which is how often a stop of a waiting transfer is
    // looked at.
    curl_multi_poll(multi_, nullptr, 0, resume_held(), nullptr);
  }
}

}  // namespace patcher
