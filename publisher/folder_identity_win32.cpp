// file_identity on Windows: the volume serial number and file index of an open handle, the pair
// that tells files apart on one machine (a folder reached through a junction, a mapped drive or
// a subst'ed letter gives the same).
#include <windows.h>

#include "patchlib/long_path.hpp"
#include "publisher/folder_identity.hpp"

namespace publisher {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // No access asked: reading attributes needs none. FILE_FLAG_BACKUP_SEMANTICS opens folders.
  HANDLE h = CreateFileW(patchlib::long_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace publisher
