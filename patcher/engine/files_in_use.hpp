// Files that another program holds: the game still running from the install folder stops an
// update before it starts, and a file held when its turn comes to be replaced (a scanner looks
// at it, a second launcher has it open) is waited for a little, then named with its holder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "patcher/engine/file_holders.hpp"
#include "patcher/engine/place_file.hpp"
#include "patcher/engine/transfer.hpp"
#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// Throws patchlib::Error GAME_RUNNING when a process runs the game's executable
/// (launch_exe_of(remote)) in `dir`, as `holders` tells.
void refuse_while_game_runs(const std::filesystem::path& dir, const patchlib::ManifestDoc& remote,
                            const FileHoldersFn& holders = file_holders);

/// How long a held file is waited for: scanners let go of a new file within seconds.
inline constexpr std::chrono::duration<double> HELD_FILE_PATIENCE{10.0};
/// The first pause before a held file is tried again; each pause is twice the one before, the
/// last cut to what is left of HELD_FILE_PATIENCE.
inline constexpr std::chrono::duration<double> HELD_FILE_FIRST_PAUSE{0.1};

/// `place`, tried again as long as it throws FileHeld and HELD_FILE_PATIENCE lasts, the pauses
/// through the lane's transport: when the run is given up meanwhile (another download failed,
/// the player stopped it), the wait ends at once with TransferStopped. Still held at the end:
/// throws patchlib::Error held_file_line of `rel` with the first program `holders` names for
/// the target, or without one when none is known. The ".part" then stays for the next run, as
/// for any failed rename.
LanePlaceFn wait_while_held(PlaceFn place, std::string rel, FileHoldersFn holders = file_holders);

}  // namespace patcher
