// An exclusive lock on the install folder, so two updaters never write the same files.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "patchlib/manifest.hpp"

namespace patcher {

/// Name of the lock file in the install folder; it stays there between runs.
using patchlib::LOCK_FILE_NAME;

class InstallLock;

/// Locks `dir` through its lock file, created when missing. Throws patchlib::Error
/// "更新程式已在執行中。" at once when another process holds the lock, patchlib::Error with the
/// OS reason when the lock file cannot be opened.
InstallLock lock_install_dir(const std::filesystem::path& dir);

/// Holds the lock until destroyed (or moved from). The operating system drops it when the
/// process ends, however it ends. Made only by lock_install_dir.
class InstallLock {
 public:
  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock();

 private:
  struct State;  // the open lock file; defined by each backend
  explicit InstallLock(std::unique_ptr<State> state);
  friend InstallLock lock_install_dir(const std::filesystem::path& dir);

  std::unique_ptr<State> state_;
};

}  // namespace patcher
