// Moving a file to a name only while that name is free, in one step: several hashing workers
// place objects at once, and none may replace one that another placed a moment before.
#pragma once

#include <filesystem>

namespace publisher {

/// Renames `from` to `to` (on one file system) unless something is at `to`, in one step that no
/// other thread or process can come between. False, with `from` left where it is, when something
/// is there or the file system cannot rename that way. One backend per platform
/// (rename_if_free_posix.cpp: renameat2 with RENAME_NOREPLACE; rename_if_free_win32.cpp:
/// MoveFileExW without MOVEFILE_REPLACE_EXISTING).
bool rename_if_free(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace publisher
