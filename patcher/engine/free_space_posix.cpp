// Free space on POSIX: statvfs, counting the blocks an unprivileged process may still use.
#include <sys/statvfs.h>

#include <cerrno>

#include "patcher/engine/disk_space.hpp"
#include "patchlib/file_io.hpp"

namespace fs = std::filesystem;

namespace patcher {

std::uint64_t free_space(const fs::path& folder) {
  fs::path at = fs::absolute(folder);
  std::error_code ec;
  while (!fs::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
  struct statvfs st {};
  if (statvfs(at.c_str(), &st) != 0)
    patchlib::throw_file_error("cannot read the free space of", at, patchlib::last_errno());
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool means_disk_full(const std::error_code& ec) { return ec == std::errc::no_space_on_device; }

}  // namespace patcher
