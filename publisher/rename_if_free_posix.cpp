// rename_if_free on Linux: renameat2 with RENAME_NOREPLACE (ext4, xfs, btrfs, tmpfs; a file system
// without it answers EINVAL, and the caller then takes its slower way).
#include <fcntl.h>
#include <stdio.h>

#include "publisher/rename_if_free.hpp"

namespace publisher {

bool rename_if_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace publisher
