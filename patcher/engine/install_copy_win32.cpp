// Copying the executable on Windows: CopyFileW keeps content, attributes and the write time;
// the access time is carried over by hand.
#include <windows.h>

#include <system_error>

#include "patcher/engine/install_copy.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/long_path.hpp"

namespace patcher {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!CopyFileW(patchlib::long_path(from).c_str(), patchlib::long_path(to).c_str(), FALSE))
    patchlib::throw_file_error("cannot copy to", to, last_error());
  HandleCloser source{CreateFileW(patchlib::long_path(from).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (source.handle == INVALID_HANDLE_VALUE) patchlib::throw_file_error("cannot read the times of", from, last_error());
  FILETIME accessed{}, written{};
  if (!GetFileTime(source.handle, nullptr, &accessed, &written))
    patchlib::throw_file_error("cannot read the times of", from, last_error());
  // FILE_WRITE_ATTRIBUTES is allowed on a read-only file, so a read-only copy gets its times too.
  HandleCloser target{CreateFileW(patchlib::long_path(to).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (target.handle == INVALID_HANDLE_VALUE) patchlib::throw_file_error("cannot set the times of", to, last_error());
  if (!SetFileTime(target.handle, nullptr, &accessed, &written))
    patchlib::throw_file_error("cannot set the times of", to, last_error());
}

}  // namespace patcher
