// Starting the game.
#pragma once

#include <filesystem>

#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// Starts `exe` as a new process with `exe` alone as its command line, `working_dir` as its
/// working directory, the updater's environment and no inherited handles; does not wait. On
/// POSIX a standard stream of the updater's that is a terminal is passed on, any other one
/// becomes /dev/null.
/// Throws patchlib::Error with the OS reason when it cannot be started.
void launch_process(const std::filesystem::path& exe, const std::filesystem::path& working_dir);

/// Starts the manifest's `launch_exe` (patchlib::DEFAULT_LAUNCH_EXE when absent) from the install
/// folder, made executable for its owner first (POSIX). Throws patchlib::Error
/// "找不到遊戲主程式：{exe}" when that file does not exist, std::filesystem::filesystem_error when
/// its mode cannot be set.
void launch_game(const patchlib::ManifestDoc& remote);

}  // namespace patcher
