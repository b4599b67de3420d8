// Room on the install folder's volume: what an update takes at its peak, checked before its first
// byte, and the same words when a write finds the volume full all the same. The free space comes
// from one backend per platform (free_space_posix.cpp, free_space_win32.cpp).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>

#include "patcher/engine/plan.hpp"
#include "patchlib/error.hpp"

namespace patcher {

/// The bytes this process may still write on the volume that holds `folder`, or its nearest
/// existing parent when it does not exist yet (a first installation's folder). statvfs /
/// GetDiskFreeSpaceExW. Throws patchlib::Error when the system cannot tell.
std::uint64_t free_space(const std::filesystem::path& folder);

/// Whether `ec` says the volume is full (ENOSPC; on Windows also ERROR_DISK_FULL and
/// ERROR_HANDLE_DISK_FULL).
bool means_disk_full(const std::error_code& ec);

/// Room kept free beyond what an update writes (folder entries, blocks rounded up, the system's
/// own needs): 64 MiB or 1 % of the bytes written, whichever is more.
inline constexpr std::uint64_t SPACE_MARGIN = std::uint64_t{64} << 20;

/// The most room applying `plan` in `dir` takes at once: the bytes still to be written into the
/// ".part" files of `plan.need` (what a ".part" already holds is on the disk; one longer than its
/// file is fetched afresh), the local state's temporary copy, and the margin. Old versions are
/// freed only one by one as their files are replaced, so they count as staying.
std::uint64_t space_needed(const std::filesystem::path& dir, const UpdatePlan& plan);

/// An update that does not fit on its volume. Its message is no_room_line's.
struct NoRoom : patchlib::Error {
  using patchlib::Error::Error;
};

/// NoRoom for `plan` in `dir` as the volume stands now.
NoRoom no_room(const std::filesystem::path& dir, const UpdatePlan& plan);

/// Throws no_room when `plan` has files to download and free_space(dir) is smaller than
/// space_needed. A plan that only removes or records is never refused: it frees room.
void check_disk_space(const std::filesystem::path& dir, const UpdatePlan& plan);

/// Whether `failure` is a write or a file-system call that found the volume full
/// (patchlib::FileError or std::filesystem::filesystem_error with means_disk_full).
bool is_disk_full(const std::exception& failure);

}  // namespace patcher
