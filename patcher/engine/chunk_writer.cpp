// ChunkWriter: a bounded queue of 1 MiB slots between the transport and one writer thread.
#include "patcher/engine/chunk_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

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
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queued_ < SLOTS || error_; });
  throw_if_failed();
  // The slot past the queue is the writer's no longer: it touches only slots in the queue.
  std::vector<std::byte>& slot = slots_[(head_ + queued_) % SLOTS];
  lock.unlock();
  slot.assign(chunk.begin(), chunk.end());
  lock.lock();
  ++queued_;
  changed_.notify_all();
}

void ChunkWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return queued_ > 0 || closing_; });
    if (queued_ == 0) return;  // closing, and everything is written
    const std::vector<std::byte>& slot = slots_[head_];
    lock.unlock();
    try {
      write_and_hash(slot);
    } catch (...) {
      lock.lock();
      error_ = std::current_exception();
      changed_.notify_all();
      return;  // the caller rethrows it; later chunks would only land after a gap
    }
    lock.lock();
    head_ = (head_ + 1) % SLOTS;
    --queued_;
    ++written_;
    changed_.notify_all();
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
  throw_if_failed();
}

std::size_t ChunkWriter::take_written() {
  const std::lock_guard lock(mutex_);
  return std::exchange(written_, 0);
}

std::string ChunkWriter::hex_digest() { return patchlib::sha256_hex(digest_); }

}  // namespace patcher
