// File modes and the self-update on Windows: the running executable is renamed aside, since
// Windows refuses to replace or delete the file of a running program but lets it be renamed.
#include <windows.h>

#include <system_error>

#include "patcher/engine/place_file.hpp"
#include "patcher/engine/self_path.hpp"
#include "patchlib/error.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/win_error.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

fs::path set_aside_name(const fs::path& exe) {
  fs::path old = exe;
  old += ".old";
  return old;
}

}  // namespace

std::optional<detail::RenameFailure> detail::rename_over(const fs::path& from, const fs::path& to) {
  // MoveFileExW itself: the standard library's rename turns a sharing violation into EIO.
  if (MoveFileExW(patchlib::long_path(from).c_str(), patchlib::long_path(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return std::nullopt;
  const DWORD code = GetLastError();
  // A scanner or a running program holds the file without sharing its deletion: the rename
  // over it is refused as a sharing violation, or as access denied.
  const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
  return RenameFailure{patchlib::win_error_text(code), held};
}

void make_owner_executable(const fs::path&) {}  // Windows runs any .exe

void replace_updater(const fs::path& part, const fs::path& dest) {
  const fs::path old = set_aside_name(dest);
  std::error_code ec;
  const bool present = fs::exists(patchlib::long_path(dest), ec);
  if (present) replace_file(dest, old);  // over an .old that an earlier start could not delete
  try {
    replace_file(part, dest);
  } catch (const patchlib::Error&) {
    if (present)
      fs::rename(patchlib::long_path(old), patchlib::long_path(dest),
                 ec);  // the updater keeps its name; the first error is the one to report
    throw;
  }
}

void remove_set_aside_updater() {
  // A deliberate tolerance point: the copy may still be running (an updater started before the
  // one that replaced it), and a start must never fail over a leftover file.
  try {
    std::error_code ec;
    fs::remove(patchlib::long_path(set_aside_name(running_executable())), ec);
  } catch (const patchlib::Error&) {
  }
}

}  // namespace patcher
