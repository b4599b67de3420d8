// Writing and hashing a download's chunks at once, on two threads, straight from the caller's bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>

#include "patcher/engine/early_flush.hpp"
#include "patchlib/sha256.hpp"

namespace patcher {

/// Appends chunks to an open file and feeds them to a SHA-256, in order. The first chunk is
/// written and hashed on the caller's thread, so a body of one chunk (most files) starts no
/// thread; from the second on, a writer thread writes each chunk while the caller's thread
/// hashes it, and push() returns once both are done. Nothing is copied: the chunk is read where
/// the transport left it, which is free again as soon as push() returns. What is written is
/// pushed towards the storage device as it comes (EarlyFlush).
class ChunkWriter {
 public:
  /// `out` stays owned by the caller and must outlive this object; `path` names it in errors.
  /// `digest` already holds what `out` held before (a continued download); by default nothing.
  ChunkWriter(std::FILE* out, std::filesystem::path path, patchlib::Sha256 digest = patchlib::sha256_begin());
  /// Stops the writer thread.
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  /// Writes and hashes `chunk`. Throws patchlib::Error with the OS error when the write fails;
  /// nothing is written after that.
  void push(std::span<const std::byte> chunk);
  /// Stops the writer thread. Throws the writer's failure, or what an early flush of the bytes
  /// met (patchlib::Error with the OS error).
  void finish();
  /// How many chunks were written completely since the last call, for progress in order.
  std::size_t take_written();
  /// The SHA-256 of everything written; only after finish().
  patchlib::Sha256Digest digest();

 private:
  void write(std::span<const std::byte> chunk);
  void run();
  void stop();

  std::FILE* out_;
  std::filesystem::path path_;
  patchlib::Sha256 digest_;
  std::size_t written_ = 0;
  bool first_written_ = false;  // the first chunk goes straight to the file, on the caller's thread
  std::exception_ptr error_;    // the first failed write; nothing is written after it
  EarlyFlush early_flush_;
  // The writer thread's one chunk at a time, guarded by `mutex_`.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const std::byte> to_write_{};
  bool pending_ = false;  // `to_write_` waits for the writer thread, or is being written
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace patcher
