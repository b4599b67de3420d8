// Pushing a file's bytes towards the storage device while it is still being written, so that
// the flush that must come before its record (flush_files) finds little left to do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

namespace patcher {

/// A head start for flush_files on a file being appended to, never holding up the writes.
/// Linux: starts the writeback of each write at once (sync_file_range) and, every
/// EARLY_FLUSH_STEP bytes, flushes the file on a thread of its own (started only then, so a
/// small file costs none). Windows: nothing (FlushFileBuffers is the only flush, and it waits);
/// flush_files does all of it there. Durability still comes from flush_files alone.
class EarlyFlush {
 public:
  /// `file` must outlive this object.
  explicit EarlyFlush(std::FILE* file);
  /// Waits for a flush under way.
  ~EarlyFlush();
  EarlyFlush(const EarlyFlush&) = delete;
  EarlyFlush& operator=(const EarlyFlush&) = delete;

  /// `bytes` more were handed to the system (written through `file`).
  void wrote(std::uint64_t bytes) noexcept;
  /// Waits for a flush under way and returns the first failure of the bytes that any early
  /// flush met (an I/O error, a full volume), or none. The system reports such a failure once,
  /// to whichever flush comes first, so it must reach the caller from here: flush_files would
  /// no longer see it.
  std::error_code finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// How many bytes are written between two early flushes of one file: each of these takes about
/// as long as the device needs for that much, and the last one leaves at most this much to
/// flush_files.
inline constexpr std::uint64_t EARLY_FLUSH_STEP = std::uint64_t{64} << 20;

}  // namespace patcher
