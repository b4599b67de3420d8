// EarlyFlush on Linux: sync_file_range starts the writeback of what was written and returns;
// an fdatasync every EARLY_FLUSH_STEP bytes, on a thread of its own, also empties the device's
// cache as the file grows (a virtual disk's host otherwise takes the whole file at the last
// flush: about 0.5 s for 1 GiB here, against 5 ms after early flushes).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "patcher/engine/early_flush.hpp"

namespace patcher {

struct EarlyFlush::State {
  int fd = -1;
  std::uint64_t since_flush = 0;  // bytes written since the last flush was asked for
  std::mutex mutex;
  std::condition_variable changed;
  bool wanted = false;  // a flush is asked for and not begun
  bool closing = false;
  int failure = 0;      // errno of the first failure of the bytes, guarded by `mutex`
  std::thread flusher;  // started with the first flush

  // A file that cannot be flushed early (not a regular file) is flush_files' alone; any other
  // failure tells of the bytes.
  void note(int result) {
    const int error = errno;
    if (result == 0 || error == ESPIPE || error == EINVAL) return;
    const std::lock_guard lock(mutex);
    if (failure == 0) failure = error;
  }

  void stop() {
    if (!flusher.joinable()) return;
    {
      const std::lock_guard lock(mutex);
      closing = true;
    }
    changed.notify_all();
    flusher.join();
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return wanted || closing; });
      if (closing) return;
      wanted = false;
      lock.unlock();
      const int result = ::fdatasync(fd);
      const int error = errno;
      lock.lock();
      if (result != 0 && error != EINVAL && failure == 0) failure = error;
    }
  }
};

EarlyFlush::EarlyFlush(std::FILE* file) {
  const int fd = ::fileno(file);
  if (fd < 0) return;  // no file descriptor behind it (a stream in memory)
  state_ = std::make_unique<State>();
  state_->fd = fd;
}

EarlyFlush::~EarlyFlush() {
  if (state_) state_->stop();
}

std::error_code EarlyFlush::finish() {
  if (!state_) return {};
  state_->stop();
  return state_->failure == 0 ? std::error_code() : std::error_code(state_->failure, std::generic_category());
}

void EarlyFlush::wrote(std::uint64_t bytes) noexcept {
  if (!state_) return;
  // The whole file: pages already under writeback are passed over, and bytes still in the
  // stdio buffer are the next call's.
  state_->note(::sync_file_range(state_->fd, 0, 0, SYNC_FILE_RANGE_WRITE));
  state_->since_flush += bytes;
  if (state_->since_flush < EARLY_FLUSH_STEP) return;
  state_->since_flush = 0;
  try {
    if (!state_->flusher.joinable()) state_->flusher = std::thread([state = state_.get()] { state->run(); });
  } catch (...) {  // no thread: flush_files does it all
    return;
  }
  {
    const std::lock_guard lock(state_->mutex);
    state_->wanted = true;
  }
  state_->changed.notify_all();
}

}  // namespace patcher
