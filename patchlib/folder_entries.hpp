// Listing folders and removing trees, past Windows' MAX_PATH too: the standard library's
// directory iterators (and remove_all, which walks with them) open folders through a buffer of
// MAX_PATH characters in mingw-w64's runtime, whatever form the path takes. One listing per
// platform (folder_entries_posix.cpp, folder_entries_win32.cpp); the walks over it here.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace patchlib {

/// One entry of a folder.
struct FolderEntry {
  /// The folder as given joined with the entry's name: the ordinary form, never "\\?\".
  std::filesystem::path path;
  /// The entry's own type, a link not followed (as symlink_status tells; on Windows a symbolic
  /// link or junction is a symlink). file_type::unknown when it cannot be told.
  std::filesystem::file_type type = std::filesystem::file_type::unknown;
};

/// The entries of `folder` (not "." nor ".."), in the order the system lists them. Sets `ec`
/// (and returns nothing) when the folder cannot be listed, or the listing breaks off.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec);

/// Every entry below `folder`, each folder before what it holds, as recursive_directory_iterator
/// gives them (links not entered). Sets `ec` and stops at the first folder that cannot be listed.
std::vector<FolderEntry> list_tree(const std::filesystem::path& folder, std::error_code& ec);

/// Removes `path` and, when it is a folder (not a link to one), everything below it, as
/// std::filesystem::remove_all does. Nothing there is no error. Sets `ec` at the first entry
/// that cannot be removed or listed.
void remove_tree(const std::filesystem::path& path, std::error_code& ec);

/// Removes the folder `path` when it holds nothing; a folder that holds anything, or anything
/// that is not a folder, stays. Never throws.
void remove_if_empty_folder(const std::filesystem::path& path) noexcept;

}  // namespace patchlib
