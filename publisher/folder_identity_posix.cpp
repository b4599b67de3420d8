// file_identity on POSIX: stat's device and inode numbers (a bind mount shows its source's).
#include <sys/stat.h>

#include "publisher/folder_identity.hpp"

namespace publisher {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace publisher
