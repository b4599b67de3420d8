// One publish-release at a time in one OUT_DIR: a second run would clear the first one's staging
// folder and replace files under its feet, leaving the live release without its manifest.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace publisher {

/// The file in OUT_DIR that a run holds locked while it publishes there.
inline constexpr std::string_view OUT_DIR_LOCK_NAME = ".publish-lock";

/// Holds OUT_DIR's lock for as long as it lives. The operating system releases the lock when
/// the process ends, however it ends, so a killed run never leaves OUT_DIR locked. One backend
/// per platform (out_dir_lock_posix.cpp: flock; out_dir_lock_win32.cpp: a file no other handle
/// may open, deleted when closed).
class OutDirLock {
 public:
  /// Takes the lock of `out_dir`, an existing folder, at once or not at all: throws
  /// patchlib::Error "another publish-release is publishing into '<out_dir>' ..." while another
  /// run (or another OutDirLock) holds it, and "cannot lock '<file>': <reason>" when the lock
  /// file cannot be made.
  explicit OutDirLock(const std::filesystem::path& out_dir);
  OutDirLock(const OutDirLock&) = delete;
  OutDirLock& operator=(const OutDirLock&) = delete;
  /// Removes the lock file and releases the lock.
  ~OutDirLock();

 private:
  struct State;  // defined by each backend
  std::unique_ptr<State> state_;
};

/// The message for OUT_DIR locked by another run, the same on both platforms.
[[noreturn]] void throw_out_dir_busy(const std::filesystem::path& out_dir);

}  // namespace publisher
