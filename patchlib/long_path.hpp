// Paths longer than Windows' MAX_PATH: the one conversion that every file-system call of the
// library, the updater and the publisher makes on Windows, so that a deep install folder joined
// to a deep release path still opens, whether or not the system has long paths turned on for
// programs that declare longPathAware (patcher.manifest does). POSIX has no such limit
// (long_path_posix.cpp); long_path_win32.cpp.
#pragma once

#include <filesystem>

namespace patchlib {

/// The length from which a path takes the long form: CreateDirectoryW's limit, MAX_PATH less
/// the 12 characters of an 8.3 file name inside the folder.
inline constexpr std::size_t LONG_PATH_FROM = 248;

/// `path` as the system calls take it. Windows: a path that, made absolute, has LONG_PATH_FROM
/// characters or more is given the "\\?\" form (absolute, backslashes, no "." or ".." and no
/// doubled separators; "\\server\share\..." as "\\?\UNC\server\share\..."); a shorter one, or one
/// in that form already, is returned as it is, so that messages and the standard library see
/// ordinary paths. POSIX: `path` itself. Only for handing to a system or std::filesystem call:
/// the standard library cannot take such a path apart (absolute, relative, parent folders).
std::filesystem::path long_path(const std::filesystem::path& path);

}  // namespace patchlib
