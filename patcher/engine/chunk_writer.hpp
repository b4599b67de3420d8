// Writing and hashing a download's chunks on a second thread while the transport receives the next.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "patchlib/sha256.hpp"

namespace patcher {

/// Appends chunks to an open file and feeds them to a SHA-256, in order. The first chunk is
/// written on the caller's thread, so a body of one chunk (most files) starts no thread; from
/// the second on, a writer thread takes copies from two 1 MiB slots while the caller goes on.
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
  /// Lower-case hex digest of everything written; only after finish().
  std::string hex_digest();

 private:
  // One being written while the next waits: a third bought no speed on the 1 GiB benchmark
  // and cost 1 MiB of memory.
  static constexpr std::size_t SLOTS = 2;

  void write_and_hash(std::span<const std::byte> chunk);
  void run();
  void stop();
  void throw_if_failed();

  std::FILE* out_;
  std::filesystem::path path_;
  patchlib::Sha256 digest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::byte> slots_[SLOTS];
  std::size_t head_ = 0;  // oldest queued slot
  std::size_t queued_ = 0;
  std::size_t written_ = 0;
  bool first_written_ = false;  // the first chunk goes straight to the file
  bool closing_ = false;        // no more chunks will come
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace patcher
