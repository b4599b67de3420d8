// Whether two paths reach one folder as the file system sees it, not as their names read: a bind
// mount, a second mount of a share or another spelling of the path leads to the same folder
// under a name that no comparison of paths can tell.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace publisher {

/// What identifies a file or folder on one machine: the device and inode numbers on POSIX, the
/// volume serial number and file index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of what is at `path` (a link followed); nullopt when nothing is there or it cannot
/// be opened. One backend per platform (folder_identity_posix.cpp, folder_identity_win32.cpp).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

/// The first of `path` and its parents, nearest first, that is the folder `folder`; an empty path
/// when none is. Parts of `path` that do not exist are passed over.
std::filesystem::path enclosing_folder_that_is(const std::filesystem::path& path, const FileIdentity& folder);

}  // namespace publisher
