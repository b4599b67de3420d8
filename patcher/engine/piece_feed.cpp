#include "patcher/engine/piece_feed.hpp"

#include <utility>

namespace patcher {

void PieceFeed::put(std::span<const std::byte> bytes) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || waiting_.empty() || waiting_.size() + bytes.size() <= limit_; });
  if (closed_) throw FeedClosed{};
  waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
  changed_.notify_all();
}

void PieceFeed::end(std::exception_ptr error) {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  error_ = std::move(error);
  changed_.notify_all();
}

std::vector<std::byte> PieceFeed::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !waiting_.empty() || ended_; });
  if (waiting_.empty() && error_) std::rethrow_exception(error_);
  std::vector<std::byte> bytes = std::exchange(waiting_, {});
  changed_.notify_all();
  return bytes;
}

void PieceFeed::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace patcher
