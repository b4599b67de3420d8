// The running executable's path; one backend per platform (self_path_posix.cpp, self_path_win32.cpp).
#pragma once

#include <filesystem>

namespace patcher {

/// The running executable's absolute path, as the operating system reports it (/proc/self/exe,
/// GetModuleFileNameW). Throws patchlib::Error when it cannot be found.
std::filesystem::path running_executable();

}  // namespace patcher
