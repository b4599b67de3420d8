// Putting a verified download in its target's place, and the file modes the game and the
// updater need; one backend per platform (place_file_posix.cpp, place_file_win32.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "patchlib/error.hpp"

namespace patcher {

/// A rename that another program stopped by holding one of its files (Windows: a sharing
/// violation or access denied); it may well succeed once the program lets go.
struct FileHeld : patchlib::Error {
  using patchlib::Error::Error;
};

/// Puts the verified file `part` in the place of `dest`. Throws patchlib::Error
/// "cannot rename '<part>' to '<dest>': <reason>" (or another OS error); `part` then stays.
using PlaceFn = std::function<void(const std::filesystem::path& part, const std::filesystem::path& dest)>;

/// Renames `part` over `dest` in one step, so the old file never goes missing first. Throws
/// FileHeld (with the same message) when another program holds either.
void replace_file(const std::filesystem::path& part, const std::filesystem::path& dest);

/// Makes `part` executable for its owner (POSIX; nothing on Windows), then replace_file: the
/// file never appears under its name without the mode it needs.
void replace_executable(const std::filesystem::path& part, const std::filesystem::path& dest);

/// Puts a new updater in the place of `dest`, which may be the running executable. POSIX:
/// replace_executable (the running process keeps its own copy). Windows, which refuses to
/// replace a running executable but lets it be renamed: `dest` is renamed aside to `dest` +
/// ".old" first (put back when the second rename fails); remove_set_aside_updater deletes it.
void replace_updater(const std::filesystem::path& part, const std::filesystem::path& dest);

/// Deletes the copy of the updater that an earlier self-update set aside beside the running
/// executable (Windows); one still running or otherwise held stays. Never throws.
void remove_set_aside_updater();

/// Adds the owner's execute permission to `path` when it lacks it (POSIX; nothing on Windows).
/// Throws std::filesystem::filesystem_error with the OS reason.
void make_owner_executable(const std::filesystem::path& path);

namespace detail {
/// Why a rename failed: the system's words, and whether another program holds one of the files
/// (never on POSIX, where an open file is renamed over).
struct RenameFailure {
  std::string reason;
  bool held = false;
};
/// The one rename of each backend: `from` over `to`; none when it succeeded.
std::optional<RenameFailure> rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace detail

}  // namespace patcher
