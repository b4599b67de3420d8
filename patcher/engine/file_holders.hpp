// Which programs hold files: the game still running from the install folder, a scanner or a
// second launcher holding a file that must be replaced. One backend per platform:
// file_holders_win32.cpp asks the Restart Manager, file_holders_posix.cpp reads /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace patcher {

/// A process that holds a file.
struct FileHolder {
  /// The program's name as the system shows it to the player.
  std::string program;
  std::uint32_t pid = 0;
};

/// The processes that hold any of `paths`, each once, in the system's order; empty when none
/// does or the system cannot tell. Windows: the Restart Manager's list (running a file and
/// having it open both count; Wine's Restart Manager tells nothing). Linux: the processes whose
/// executable is one of the files (an open file never stops its replacement there). Never throws.
std::vector<FileHolder> file_holders(const std::vector<std::filesystem::path>& paths);

/// file_holders, or a test's stand-in.
using FileHoldersFn = std::function<std::vector<FileHolder>(const std::vector<std::filesystem::path>& paths)>;

}  // namespace patcher
