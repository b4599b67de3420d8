// create_fresh_file on Windows: DeleteFileW, then CreateFileW with CREATE_NEW on the name itself;
// and reopening an existing file on its name itself.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <system_error>

#include "patchlib/file_io.hpp"
#include "patchlib/long_path.hpp"

namespace patchlib {

File create_fresh_file(const std::filesystem::path& path) {
  // DeleteFileW removes a file or a file link itself, never a folder; a failure because nothing
  // is there is left to CREATE_NEW, which reports anything really in the way.
  const DWORD not_removed = DeleteFileW(long_path(path).c_str()) ? ERROR_SUCCESS : GetLastError();
  // CREATE_NEW fails on any name that exists; FILE_FLAG_OPEN_REPARSE_POINT keeps it on the
  // name itself should a link appear there. Readers may look in while it is being written.
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // "The file exists" only repeats that the name was taken; why it could not be freed (a
    // folder, a read-only file) is what the player can act on.
    DWORD err = GetLastError();
    const bool freed_or_free =
        not_removed == ERROR_SUCCESS || not_removed == ERROR_FILE_NOT_FOUND || not_removed == ERROR_PATH_NOT_FOUND;
    if ((err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) && !freed_or_free) err = not_removed;
    throw_file_error("cannot write", path, {static_cast<int>(err), std::system_category()});
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    throw_file_error("cannot write", path, std::make_error_code(std::errc::too_many_files_open));
  }
  File f(_fdopen(fd, "wb"));
  if (!f) {
    _close(fd);  // closes the handle too
    throw_file_error("cannot write", path, std::make_error_code(std::errc::not_enough_memory));
  }
  return f;
}

File open_existing_for_update(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused as not a plain file.
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1 || GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  File f(_fdopen(fd, "r+b"));
  if (!f) _close(fd);
  return f;
}

bool seek_file(std::FILE* f, std::uint64_t offset) { return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0; }

}  // namespace patchlib
