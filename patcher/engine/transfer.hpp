// Transfers: the transport that every request and pause of a download goes through, the lanes
// that run downloads side by side and stop together, the progress of the whole that never goes
// back and the ranges one file may have in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/http.hpp"
#include "patcher/engine/pause_switch.hpp"
#include "patcher/engine/place_file.hpp"
#include "patcher/engine/rate_limit.hpp"
#include "patcher/engine/retry.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/sha256.hpp"

namespace patcher {

/// Set once the work it belongs to is given up (another download failed, or a delta was
/// abandoned): the requests and pauses that watch it end soon, with TransferStopped.
class StopSignal {
 public:
  StopSignal() = default;
  /// A signal also set whenever `parent` (null: none; it must outlive this one) is: for a part
  /// of the work that may be given up alone.
  explicit StopSignal(StopSignal* parent);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  /// What HttpRequest::stop points to.
  const std::atomic<bool>& flag() const { return stopped_; }
  /// Sets this signal and every one made from it; their waits end at once.
  void stop();
  /// Waits `seconds` or until stopped; whether it is stopped.
  bool wait_for(std::chrono::duration<double> seconds);

 private:
  StopSignal* parent_ = nullptr;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;  // guards `children_`
  std::condition_variable changed_;
  std::vector<StopSignal*> children_;
};

/// How a download reaches the host and waits between attempts, and what ends both: the fetch,
/// the pause and the stop signal of one lane, handed down to every request of its file (the
/// delta's ranges on their threads too); the run's bandwidth limit and pause switch, if any.
class Transport {
 public:
  /// http_fetch and the real clock; nothing stops them.
  Transport() : Transport(http_fetch) {}
  /// `fetch` for the requests; `sleep` for the pauses between attempts, or none for the real
  /// clock, which a stop cuts short. A `sleep` given (a test's) is called for each whole pause.
  explicit Transport(FetchFn fetch, SleepFn sleep = {});

  /// The same fetch and pause, ended by `stop` (which must outlive the copy) in place of any
  /// stop this one has: make `stop` from that one to keep both.
  Transport stopped_by(StopSignal& stop) const;
  /// The stop signal, or null.
  StopSignal* stop_signal() const { return stop_; }
  /// The same, with every body drawing from `limit` (which must outlive the copy) as it arrives.
  Transport limited_by(RateLimit& limit) const;
  /// The same, with transfer_files paused and resumed by `pause` (which must outlive the copy).
  Transport paused_by(PauseSwitch& pause) const;
  /// The pause switch, or null.
  PauseSwitch* pause_switch() const { return pause_; }

  /// Sends `request` as FetchFn does, with HttpRequest::stop set from the stop signal and
  /// HttpRequest::budget from the limit. Throws what the fetch throws, and TransferStopped
  /// without a request once stopped.
  void fetch(const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk) const;
  /// Waits `seconds`. Throws TransferStopped when stopped before or meanwhile.
  void sleep(std::chrono::duration<double> seconds) const;

 private:
  FetchFn fetch_;
  SleepFn sleep_;
  StopSignal* stop_ = nullptr;
  RateLimit* limit_ = nullptr;
  PauseSwitch* pause_ = nullptr;
};

/// Runs job(i, stop) for i from 0 to count - 1 on up to `lanes` threads (the calling thread
/// alone when `lanes` is 1). `begin(i)` is called in the order of i, one at a time, right
/// before job i starts; no job starts after `begin` or a job has thrown. On the first failure
/// `stop` is set for the jobs still running, and once every job has ended that first failure
/// is rethrown (what the stopped jobs threw is dropped). `stop` is also set whenever `parent`
/// (null: none) is.
void run_in_lanes(std::size_t count, int lanes, const std::function<void(std::size_t i)>& begin,
                  const std::function<void(std::size_t i, StopSignal& stop)>& job, StopSignal* parent = nullptr);

/// Ranges of one large file fetched at once when only its changed parts are fetched: a few
/// round trips overlap, and each holds up to 2 MiB until the bytes before it are written.
inline constexpr int MAX_RANGES_IN_FLIGHT = 4;

/// The ranges one file may have in flight with `lanes` downloads side by side: as many as the
/// lanes, from 1 to MAX_RANGES_IN_FLIGHT.
int ranges_in_flight(int lanes);

/// The progress of several downloads told to one ProgressFn, one call at a time. Each file
/// counts towards the whole with the most it has held so far (never past its size), so the
/// whole never goes back when a file starts again from byte 0.
class TransferProgress {
 public:
  /// `files` downloads of `total` bytes in all.
  TransferProgress(const ProgressFn& progress, std::size_t files, std::uint64_t total);

  /// File `i` (`rel`) holds `done` of its `size` bytes: reports it with the whole.
  void report(std::size_t i, std::string_view rel, std::uint64_t done, std::uint64_t size);
  /// File `i` is in place: it counts with its listed `size`, whatever its reports said.
  void complete(std::size_t i, std::uint64_t size);
  /// Calls `fn` one at a time with the reports, so what it logs never comes between two.
  void exclusively(const std::function<void()>& fn);

 private:
  void count(std::size_t i, std::uint64_t done, std::uint64_t size);

  const ProgressFn& progress_;
  const std::uint64_t total_;
  std::mutex mutex_;  // guards what follows, and keeps the calls one at a time
  std::uint64_t done_ = 0;
  std::vector<std::uint64_t> counted_;  // by file
};

/// Puts a verified ".part" in `dest`'s place as a PlaceFn does, any pause it makes going
/// through `lane` (its download's transport), so that a run given up meanwhile ends it at once.
using LanePlaceFn =
    std::function<void(const std::filesystem::path& part, const std::filesystem::path& dest, const Transport& lane)>;

/// `place` as a LanePlaceFn: it makes no pause.
LanePlaceFn without_pauses(PlaceFn place);

/// A file of the release to fetch into the install folder.
struct ReleaseFile {
  std::string rel;
  patchlib::Sha256Digest sha256{};
  std::uint64_t size = 0;
  std::filesystem::path dest;
  /// Puts the verified ".part" in `dest`'s place.
  LanePlaceFn place = without_pauses(replace_file);
};

/// Where a release's bytes are published.
struct ReleaseSource {
  std::string base;
  /// The manifest names its files' bytes by content: each is fetched (whole, continued, or its
  /// changed ranges) from patchlib::object_url, and from patchlib::file_url only when the object
  /// answers 404. Otherwise from patchlib::file_url.
  bool objects = false;
};

/// Downloads `files` from the release at `source` (download_file, trying a delta from the chunk
/// index under the file's digest), on up to `lanes` lanes started in the
/// order of `files` (run_in_lanes), with ranges_in_flight(lanes) ranges each; each lane's
/// downloads go through `transport` stopped by the lane's stop. `begin(i)` is called right
/// before file i starts, one at a time with the progress calls, which TransferProgress makes. On
/// the first failure no other file starts, the requests and pauses of those in flight (the
/// waits of their `place` too) end with TransferStopped (their ".part" files kept), and that
/// failure is thrown once every lane has ended. With the transport's pause switch, a pause ends
/// the files in flight the same way; on resume they start again (continued from their ".part"
/// files, `begin` not called again) before the files that had not started.
void transfer_files(const ReleaseSource& source, const std::vector<ReleaseFile>& files,
                    const std::function<void(std::size_t i)>& begin, const ProgressFn& progress,
                    const Transport& transport, int lanes);

}  // namespace patcher
