// Where the game lives: the install folder.
#pragma once

#include <filesystem>
#include <optional>

namespace patcher {

namespace detail {
/// Install folder override; set by window mode's first installation (again for each folder the
/// player chooses after one too small), before its worker starts, and only read afterwards.
extern std::optional<std::filesystem::path> INSTALL_DIR;
}  // namespace detail

/// `detail::INSTALL_DIR` when set, otherwise the folder that holds the running executable.
std::filesystem::path install_dir();

}  // namespace patcher
