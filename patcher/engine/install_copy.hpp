// Copying a file with its times, for the first installation's self-copy; one backend per
// platform (install_copy_posix.cpp, install_copy_win32.cpp).
#pragma once

#include <filesystem>

namespace patcher {

/// Copies `from` over `to` with its content, access and modification times and permission bits
/// (on Windows, its attributes). Throws patchlib::Error with the OS reason.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace patcher
