// Free space on Windows: GetDiskFreeSpaceExW, the bytes free to this user (quotas counted).
#include <windows.h>

#include "patcher/engine/disk_space.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/win_error.hpp"

namespace fs = std::filesystem;

namespace patcher {

std::uint64_t free_space(const fs::path& folder) {
  fs::path at = fs::absolute(folder);
  std::error_code ec;
  while (!fs::exists(patchlib::long_path(at), ec) && at.has_relative_path()) at = at.parent_path();
  ULARGE_INTEGER free_to_caller{};
  if (!GetDiskFreeSpaceExW(patchlib::long_path(at).c_str(), &free_to_caller, nullptr, nullptr))
    throw patchlib::Error("cannot read the free space of '" + patchlib::path_to_utf8(at) +
                          "': " + patchlib::win_error_text(GetLastError()));
  return free_to_caller.QuadPart;
}

bool means_disk_full(const std::error_code& ec) {
  // The C runtime reports a full disk as ENOSPC; the file-system calls give the system's code.
  if (ec == std::errc::no_space_on_device) return true;
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_DISK_FULL || ec.value() == ERROR_HANDLE_DISK_FULL);
}

}  // namespace patcher
