// Transfers: one stop signal per lane, reaching every request and pause of its download through
// the lane's Transport; the lanes themselves on patchlib::run_workers.
#include "patcher/engine/transfer.hpp"

#include <algorithm>

#include "patcher/engine/download.hpp"
#include "patchlib/file_table.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/release_layout.hpp"
#include "patchlib/worker_pool.hpp"

namespace patcher {

StopSignal::StopSignal(StopSignal* parent) : parent_(parent) {
  if (parent_ == nullptr) return;
  const std::lock_guard lock(parent_->mutex_);
  parent_->children_.push_back(this);
  if (parent_->stopped()) stopped_ = true;
}

StopSignal::~StopSignal() {
  if (parent_ == nullptr) return;
  const std::lock_guard lock(parent_->mutex_);
  std::erase(parent_->children_, this);
}

void StopSignal::stop() {
  {
    // The children are stopped under the lock, so none can go away meanwhile.
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    for (StopSignal* child : children_) child->stop();
  }
  changed_.notify_all();
}

bool StopSignal::wait_for(std::chrono::duration<double> seconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, seconds, [this] { return stopped(); });
}

Transport::Transport(FetchFn fetch, SleepFn sleep) : fetch_(std::move(fetch)), sleep_(std::move(sleep)) {}

Transport Transport::stopped_by(StopSignal& stop) const {
  Transport stoppable = *this;
  stoppable.stop_ = &stop;
  return stoppable;
}

Transport Transport::limited_by(RateLimit& limit) const {
  Transport limited = *this;
  limited.limit_ = &limit;
  return limited;
}

Transport Transport::paused_by(PauseSwitch& pause) const {
  Transport pausable = *this;
  pausable.pause_ = &pause;
  return pausable;
}

void Transport::fetch(const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk) const {
  if (stop_ == nullptr && limit_ == nullptr) return fetch_(request, on_start, on_chunk);
  if (stop_ != nullptr && stop_->stopped()) throw TransferStopped();
  HttpRequest sent = request;
  if (stop_ != nullptr) sent.stop = &stop_->flag();
  // Drawn where the bytes come off the network: a wait after each block handed on would let the
  // backend's and the system's buffers fill at full speed meanwhile.
  if (limit_ != nullptr) sent.budget = limit_;
  fetch_(sent, on_start, on_chunk);
}

void Transport::sleep(std::chrono::duration<double> seconds) const {
  if (!sleep_) {
    if (stop_ == nullptr) return sleep_for_real(seconds);
    if (stop_->wait_for(seconds)) throw TransferStopped();
    return;
  }
  // A test's clock cannot be cut short: the stop is looked at on either side of it.
  if (stop_ != nullptr && stop_->stopped()) throw TransferStopped();
  sleep_(seconds);
  if (stop_ != nullptr && stop_->stopped()) throw TransferStopped();
}

void run_in_lanes(std::size_t count, int lanes, const std::function<void(std::size_t)>& begin,
                  const std::function<void(std::size_t, StopSignal&)>& job, StopSignal* parent) {
  StopSignal stop(parent);
  patchlib::run_workers(static_cast<std::size_t>(std::max(lanes, 1)),
                        {.count = count,
                         .run = [&](std::size_t i, std::size_t) { job(i, stop); },
                         .take = begin,
                         .on_failure = [&stop] { stop.stop(); }});
}

LanePlaceFn without_pauses(PlaceFn place) {
  return [place = std::move(place)](const std::filesystem::path& part, const std::filesystem::path& dest,
                                    const Transport&) { place(part, dest); };
}

int ranges_in_flight(int lanes) { return std::clamp(lanes, 1, MAX_RANGES_IN_FLIGHT); }

TransferProgress::TransferProgress(const ProgressFn& progress, std::size_t files, std::uint64_t total)
    : progress_(progress), total_(total), counted_(files, 0) {}

void TransferProgress::count(std::size_t i, std::uint64_t done, std::uint64_t size) {
  const std::uint64_t now = std::min(std::max(counted_[i], done), size);
  done_ += now - counted_[i];
  counted_[i] = now;
}

void TransferProgress::report(std::size_t i, std::string_view rel, std::uint64_t done, std::uint64_t size) {
  const std::lock_guard lock(mutex_);
  count(i, done, size);
  if (progress_) progress_(rel, done, size, done_, total_);
}

void TransferProgress::complete(std::size_t i, std::uint64_t size) {
  const std::lock_guard lock(mutex_);
  count(i, size, size);
}

void TransferProgress::exclusively(const std::function<void()>& fn) {
  const std::lock_guard lock(mutex_);
  fn();
}

void transfer_files(const ReleaseSource& source, const std::vector<ReleaseFile>& files,
                    const std::function<void(std::size_t)>& begin, const ProgressFn& progress,
                    const Transport& transport, int lanes) {
  std::uint64_t total = 0;
  for (const ReleaseFile& file : files) total += file.size;
  TransferProgress whole(progress, files.size(), total);
  // An HTTP/1.1 host gets a connection per lane at most: only as many as downloads side by side
  // ask for are opened, and never more than the configuration allows.
  set_host_connections(lanes);
  const auto fetch = [&](std::size_t i, StopSignal& stop) {
    const ReleaseFile& file = files[i];
    const Transport lane = transport.stopped_by(stop);
    const std::string sha256 = patchlib::sha256_to_hex(file.sha256);
    const std::string by_path = patchlib::file_url(source.base, file.rel);
    const DownloadTarget target{
        source.objects ? patchlib::object_url(source.base, sha256) : by_path,
        source.objects ? by_path : std::string(),
        file.dest,
        file.sha256,
        file.size,
        [&](const std::filesystem::path& part, const std::filesystem::path& dest) { file.place(part, dest, lane); }};
    const DeltaSource delta{patchlib::chunk_index_url(source.base, sha256), ranges_in_flight(lanes)};
    download_file(
        target, [&](std::uint64_t done, std::uint64_t size) { whole.report(i, file.rel, done, size); }, lane, delta);
    whole.complete(i, file.size);  // the manifest size, not the bytes counted
  };
  PauseSwitch* const pause = transport.pause_switch();
  if (pause == nullptr) {
    run_in_lanes(
        files.size(), lanes, [&](std::size_t i) { whole.exclusively([&] { begin(i); }); }, fetch,
        transport.stop_signal());
    return;
  }
  // A pause is a stop of the lanes that is not a failure: the files not yet in place are run again
  // once resumed, those begun first, in their order, so that nothing is begun (or logged) twice.
  std::vector<char> begun(files.size(), 0), placed(files.size(), 0);
  for (;;) {
    pause->wait_while_paused();
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!placed[i]) left.push_back(i);
    StopSignal round(transport.stop_signal());
    try {
      const PauseSwitch::Watch watch(*pause, round);
      run_in_lanes(
          left.size(), lanes,
          [&](std::size_t k) {
            if (begun[left[k]]) return;
            begun[left[k]] = 1;
            whole.exclusively([&] { begin(left[k]); });
          },
          [&](std::size_t k, StopSignal& stop) {
            fetch(left[k], stop);
            placed[left[k]] = 1;
          },
          &round);
      return;
    } catch (const TransferStopped&) {
      // The round is stopped only by the pause and by the caller's stop: by the pause alone, the
      // run goes on once resumed.
      if (!round.stopped() || (transport.stop_signal() != nullptr && transport.stop_signal()->stopped())) throw;
    }
  }
}

}  // namespace patcher
