// The install folder lock on LockFileEx: released when the handle closes, or by the system when
// the process ends, however it ends.
#include <windows.h>

#include <memory>

#include "patcher/engine/install_lock.hpp"
#include "patchlib/error.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/win_error.hpp"

namespace patcher {

struct InstallLock::State {
  explicit State(HANDLE handle) : file(handle) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  HANDLE file;
  ~State() { CloseHandle(file); }
};

InstallLock::InstallLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallLock::InstallLock(InstallLock&&) noexcept = default;
InstallLock::~InstallLock() = default;

InstallLock lock_install_dir(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / patchlib::path_from_utf8(LOCK_FILE_NAME);
  // No SECURITY_ATTRIBUTES: the handle is not inheritable, so the game never holds the lock.
  HANDLE file = CreateFileW(patchlib::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw patchlib::Error("cannot open the lock file '" + patchlib::path_to_utf8(path) +
                          "': " + patchlib::win_error_text(GetLastError()));
  InstallLock lock(std::make_unique<InstallLock::State>(file));
  OVERLAPPED where{};  // the first byte of the file
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    const DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) throw patchlib::Error("更新程式已在執行中。");
    throw patchlib::Error("cannot lock '" + patchlib::path_to_utf8(path) + "': " + patchlib::win_error_text(err));
  }
  return lock;
}

}  // namespace patcher
