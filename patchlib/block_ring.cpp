// BlockRing: a count of published blocks, one of taken blocks per follower, behind one mutex.
// Block n lives in slot n % blocks, so the producer may fill it once the slowest follower has
// taken block n - blocks.
#include "patchlib/block_ring.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace patchlib {

BlockRing::BlockRing(std::span<std::byte> buffer, std::size_t blocks, std::vector<BytesFn> followers, bool threaded)
    : followers_(std::move(followers)) {
  if (!threaded || followers_.empty()) blocks = 1;
  assert(blocks >= 1 && buffer.size() >= blocks);
  const std::size_t size = buffer.size() / blocks;
  for (std::size_t i = 0; i < blocks; ++i) blocks_.push_back(buffer.subspan(i * size, size));
  lengths_.assign(blocks, 0);
  taken_.assign(followers_.size(), 0);
  if (blocks == 1) return;
  try {
    for (std::size_t i = 0; i < followers_.size(); ++i) threads_.emplace_back([this, i] { follow(i); });
  } catch (...) {
    stop_threads();  // the destructor does not run for a constructor that throws
    throw;
  }
}

BlockRing::~BlockRing() { stop_threads(); }

std::span<std::byte> BlockRing::next_free() {
  std::span<std::byte> block = blocks_[published_ % blocks_.size()];
  if (threads_.empty()) return block;
  std::unique_lock lock(mutex_);
  taken_cv_.wait(
      lock, [&] { return failure_ || published_ - *std::min_element(taken_.begin(), taken_.end()) < blocks_.size(); });
  lock.unlock();
  rethrow_failure();
  return block;
}

void BlockRing::publish(std::size_t length) {
  if (threads_.empty()) {
    const std::span<const std::byte> block = blocks_.front().first(length);
    for (const BytesFn& f : followers_) f(block);
    ++published_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    lengths_[published_ % blocks_.size()] = length;
    ++published_;
  }
  published_cv_.notify_all();
}

void BlockRing::finish() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  published_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  rethrow_failure();
}

void BlockRing::follow(std::size_t index) {
  const BytesFn& follower = followers_[index];
  std::unique_lock lock(mutex_);
  for (;;) {
    published_cv_.wait(lock, [&] { return stopped_ || closed_ || taken_[index] < published_; });
    if (stopped_ || taken_[index] == published_) return;  // a failure, or every block taken
    const std::size_t slot = taken_[index] % blocks_.size();
    const std::span<const std::byte> block = blocks_[slot].first(lengths_[slot]);
    lock.unlock();
    try {
      follower(block);
    } catch (...) {
      lock.lock();
      if (!failure_) failure_ = std::current_exception();
      stopped_ = true;
      lock.unlock();
      published_cv_.notify_all();
      taken_cv_.notify_all();
      return;
    }
    lock.lock();
    ++taken_[index];
    taken_cv_.notify_one();  // only the producer waits on it
  }
}

void BlockRing::stop_threads() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  published_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void BlockRing::rethrow_failure() {
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace patchlib
