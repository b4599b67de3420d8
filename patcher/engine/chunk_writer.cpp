// ChunkWriter: the writer thread takes one chunk at a time, the caller's thread hashes the same
// bytes meanwhile and waits for the write before it lets the chunk go.
#include "patcher/engine/chunk_writer.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include "patchlib/file_io.hpp"

namespace patcher {

ChunkWriter::ChunkWriter(std::FILE* out, std::filesystem::path path, patchlib::Sha256 digest)
    : out_(out), path_(std::move(path)), digest_(std::move(digest)), early_flush_(out) {}

ChunkWriter::~ChunkWriter() { stop(); }

void ChunkWriter::write(std::span<const std::byte> chunk) {
  if (std::fwrite(chunk.data(), 1, chunk.size(), out_) != chunk.size())
    patchlib::throw_file_error("cannot write", path_, std::error_code(errno, std::generic_category()));
  early_flush_.wrote(chunk.size());
}

void ChunkWriter::push(std::span<const std::byte> chunk) {
  if (error_) std::rethrow_exception(error_);
  if (!first_written_) {
    // A one-chunk body (most files) costs no thread.
    write(chunk);
    patchlib::sha256_update(digest_, chunk);
    first_written_ = true;
    ++written_;
    return;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  {
    const std::lock_guard lock(mutex_);
    to_write_ = chunk;
    pending_ = true;
  }
  changed_.notify_all();
  patchlib::sha256_update(digest_, chunk);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  if (error_) std::rethrow_exception(error_);
  ++written_;
}

void ChunkWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || closing_; });
    if (!pending_) return;  // closing
    const std::span<const std::byte> chunk = to_write_;
    lock.unlock();
    std::exception_ptr failed;
    try {
      write(chunk);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    error_ = failed;
    pending_ = false;
    changed_.notify_all();
    if (failed) return;  // the caller rethrows it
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

void ChunkWriter::finish() {
  stop();
  if (error_) std::rethrow_exception(error_);
  if (const std::error_code flushed = early_flush_.finish()) patchlib::throw_file_error("cannot flush", path_, flushed);
}

std::size_t ChunkWriter::take_written() { return std::exchange(written_, 0); }

patchlib::Sha256Digest ChunkWriter::digest() { return patchlib::sha256_finish(digest_); }

}  // namespace patcher
