// An exclusive lock on the install folder, so two updaters never write the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace patcher {

/// Name of the lock file in the install folder; it stays there between runs.
inline constexpr std::string_view LOCK_FILE_NAME = ".patcher.lock";

/// Holds the lock until destroyed (or moved from). The operating system drops it when the
/// process ends, however it ends.
class InstallLock {
 public:
  explicit InstallLock(std::intptr_t handle) : handle_(handle) {}
  InstallLock(InstallLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock();

 private:
  std::intptr_t handle_;  // a file descriptor or HANDLE, -1 when moved from
};

/// Locks `dir` through its lock file, created when missing. Throws patchlib::Error
/// "更新程式已在執行中。" at once when another process holds the lock, patchlib::Error with the
/// OS reason when the lock file cannot be opened.
InstallLock lock_install_dir(const std::filesystem::path& dir);

}  // namespace patcher
