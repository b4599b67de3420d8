// Listing a folder on Windows: FindFirstFileExW on the long form of "<folder>\*", so that a
// folder deeper than MAX_PATH is listed too. Its entries carry their attributes: no call per
// entry.
#include <windows.h>

#include <string_view>

#include "patchlib/folder_entries.hpp"
#include "patchlib/long_path.hpp"

namespace fs = std::filesystem;

namespace patchlib {

namespace {

std::error_code listing_error(DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  if (code == ERROR_DIRECTORY) return std::make_error_code(std::errc::not_a_directory);
  return {static_cast<int>(code), std::system_category()};
}

// Links the file system follows by itself: entered or removed through them, they would reach
// what they point to. Other reparse points (cloud placeholders, deduplicated files) are ordinary.
fs::file_type type_of(const WIN32_FIND_DATAW& data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
    return fs::file_type::symlink;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fs::file_type::directory;
  return fs::file_type::regular;
}

}  // namespace

std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(long_path(folder / L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    ec = listing_error(GetLastError());
    return entries;
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    entries.push_back({folder / fs::path(name), type_of(data)});
  } while (FindNextFileW(find, &data));
  const DWORD last = GetLastError();
  FindClose(find);
  if (last != ERROR_NO_MORE_FILES) {
    ec = listing_error(last);
    entries.clear();
  }
  return entries;
}

}  // namespace patchlib
