// OutDirLock on Windows: OUT_DIR\.publish-lock opened with no sharing at all, so no other handle
// can open it while this one lives, and deleted by the system when the handle closes, also when
// the process is killed.
#include <windows.h>

#include <system_error>

#include "patchlib/file_io.hpp"
#include "patchlib/long_path.hpp"
#include "publisher/out_dir_lock.hpp"

namespace publisher {

struct OutDirLock::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

OutDirLock::OutDirLock(const std::filesystem::path& out_dir) : state_(std::make_unique<State>()) {
  const std::filesystem::path file = out_dir / OUT_DIR_LOCK_NAME;
  // OPEN_ALWAYS: a file left by a crash of the whole system is simply taken over.
  state_->handle = CreateFileW(patchlib::long_path(file).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (state_->handle != INVALID_HANDLE_VALUE) return;
  const DWORD err = GetLastError();
  if (err == ERROR_SHARING_VIOLATION) throw_out_dir_busy(out_dir);
  patchlib::throw_file_error("cannot lock", file, {static_cast<int>(err), std::system_category()});
}

OutDirLock::~OutDirLock() { CloseHandle(state_->handle); }

}  // namespace publisher
