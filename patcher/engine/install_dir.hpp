// Where the game lives: the install folder and the running executable.
#pragma once

#include <filesystem>
#include <optional>

namespace patcher {

namespace detail {
/// Install folder override; set at most once, by window mode's first installation, before its
/// worker starts, and only read afterwards.
extern std::optional<std::filesystem::path> INSTALL_DIR;
}  // namespace detail

/// `detail::INSTALL_DIR` when set, otherwise the folder that holds the running executable.
std::filesystem::path install_dir();

/// The running executable's absolute path, as the operating system reports it (/proc/self/exe,
/// GetModuleFileNameW). Throws patchlib::Error when it cannot be found.
std::filesystem::path running_executable();

}  // namespace patcher
