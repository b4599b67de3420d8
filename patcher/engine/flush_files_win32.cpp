// flush_files on Windows: FlushFileBuffers on each file (flushing a whole volume needs
// administrator rights). NTFS journals the renames itself.
#include <windows.h>

#include "patcher/engine/flush_files.hpp"
#include "patchlib/error.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/win_error.hpp"

namespace patcher {

void flush_files(const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& path : files) {
    // Write access is what FlushFileBuffers asks for; sharing everything, so that a scanner that
    // has the new file open does not fail the update.
    HANDLE file = CreateFileW(patchlib::long_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD err = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (file != INVALID_HANDLE_VALUE) {
      if (!FlushFileBuffers(file)) err = GetLastError();
      CloseHandle(file);
    }
    if (err != ERROR_SUCCESS)
      throw patchlib::Error("cannot flush '" + patchlib::path_to_utf8(path) + "': " + patchlib::win_error_text(err));
  }
}

}  // namespace patcher
