// Writing and hashing a download's chunks on a second thread while the transport receives the next.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "patchlib/sha256.hpp"

namespace patcher {

/// Appends chunks to an open file and feeds them to a SHA-256, in order. The first chunk is
/// written on the caller's thread, so a body of one chunk (most files) starts no thread; from
/// the second on, a writer thread takes copies while the caller goes on. The copies live in
/// two 1 MiB slots that every writer of the process shares: with several downloads in flight,
/// one that finds none free writes on its caller's thread, so the memory stays two slots
/// however many files are being written.
class ChunkWriter {
 public:
  /// `out` stays owned by the caller and must outlive this object; `path` names it in errors.
  /// `digest` already holds what `out` held before (a continued download); by default nothing.
  ChunkWriter(std::FILE* out, std::filesystem::path path, patchlib::Sha256 digest = patchlib::sha256_begin());
  /// Writes whatever is still queued, then stops the thread; a failure then is dropped.
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  /// Queues `chunk` (copied), waiting while every slot is in use. Throws the writer's failure
  /// (patchlib::Error with the OS error) as soon as it is known.
  void push(std::span<const std::byte> chunk);
  /// Waits until every queued chunk is written and stops the thread. Throws the writer's failure.
  void finish();
  /// How many chunks were written completely since the last call, for progress in order.
  std::size_t take_written();
  /// The SHA-256 of everything written; only after finish().
  patchlib::Sha256Digest digest();

 private:
  using Slot = std::vector<std::byte>;

  void write_and_hash(std::span<const std::byte> chunk);
  void run();
  void stop();
  void throw_if_failed();

  std::FILE* out_;
  std::filesystem::path path_;
  patchlib::Sha256 digest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot*> queue_;  // borrowed slots, oldest first
  std::atomic<std::size_t> queued_{0};
  std::size_t written_ = 0;
  bool first_written_ = false;  // the first chunk goes straight to the file
  bool closing_ = false;        // no more chunks will come
  std::exception_ptr error_;
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace patcher
