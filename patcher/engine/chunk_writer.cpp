// ChunkWriter: chunks copied into the process's shared write slots and written by one thread per
// file, or on the caller's thread when no slot is free.
#include "patcher/engine/chunk_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "patcher/engine/transfer.hpp"
#include "patchlib/file_io.hpp"

namespace patcher {

ChunkWriter::ChunkWriter(std::FILE* out, std::filesystem::path path, patchlib::Sha256 digest)
    : out_(out), path_(std::move(path)), digest_(std::move(digest)) {}

ChunkWriter::~ChunkWriter() { stop(); }

void ChunkWriter::write_and_hash(std::span<const std::byte> chunk) {
  if (std::fwrite(chunk.data(), 1, chunk.size(), out_) != chunk.size())
    patchlib::throw_file_error("cannot write", path_, std::error_code(errno, std::generic_category()));
  patchlib::sha256_update(digest_, chunk);
}

void ChunkWriter::push(std::span<const std::byte> chunk) {
  if (!first_written_) {
    write_and_hash(chunk);  // a one-chunk body (most files) costs no thread
    first_written_ = true;
    ++written_;
    return;
  }
  SlotPool& pool = SlotPool::instance();
  // A slot, or else this writer's own queue empty, so that writing here keeps the order; the
  // pool wakes its waiters whenever a slot comes back, which is also when a queue shrinks.
  Slot* slot = pool.take_unless([this] { return queued_ == 0 || failed_; });
  if (failed_) {
    if (slot != nullptr) pool.give_back(slot);
    const std::lock_guard lock(mutex_);
    throw_if_failed();
  }
  if (slot == nullptr) {
    write_and_hash(chunk);
    const std::lock_guard lock(mutex_);
    ++written_;
    return;
  }
  slot->assign(chunk.begin(), chunk.end());
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(slot);
    ++queued_;
  }
  changed_.notify_all();
}

void ChunkWriter::run() {
  SlotPool& pool = SlotPool::instance();
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing, and everything is written
    Slot* slot = queue_.front();
    lock.unlock();
    try {
      write_and_hash(*slot);
    } catch (...) {
      lock.lock();
      error_ = std::current_exception();
      failed_ = true;
      // Later chunks would only land after a gap: their slots go back unwritten.
      for (Slot* queued : queue_) pool.give_back(queued);
      queue_.clear();
      queued_ = 0;
      return;  // the caller rethrows it
    }
    lock.lock();
    queue_.pop_front();
    --queued_;
    ++written_;
    lock.unlock();
    pool.give_back(slot);  // after the count, so a caller waiting for an empty queue sees it
    lock.lock();
  }
}

void ChunkWriter::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ChunkWriter::throw_if_failed() {
  if (error_) std::rethrow_exception(error_);
}

void ChunkWriter::finish() {
  stop();
  const std::lock_guard lock(mutex_);
  throw_if_failed();
}

std::size_t ChunkWriter::take_written() {
  const std::lock_guard lock(mutex_);
  return std::exchange(written_, 0);
}

patchlib::Sha256Digest ChunkWriter::digest() { return patchlib::sha256_finish(digest_); }

}  // namespace patcher
