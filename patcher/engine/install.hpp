// First installation: telling a bare executable from an installed one, and turning a chosen
// folder into an install folder.
#pragma once

#include <filesystem>

#include "patchlib/json.hpp"

namespace patcher {

/// Whether the install folder holds neither the local state nor the game's executable named by
/// `cfg`'s `launch_exe` (patchlib::DEFAULT_LAUNCH_EXE when absent or not a string). `cfg` is the merged
/// configuration; called before `detail::INSTALL_DIR` is set, so it looks at the executable's folder.
bool is_fresh_install(const patchlib::JsonObject& cfg);

/// The player configuration: `base_url`, and `app_name` and `launch_exe` when present, each
/// copied unchanged (null included); no other member.
patchlib::JsonObject player_config(const patchlib::JsonObject& cfg);

/// Creates `install_dir()` with its parents, writes the player configuration of `cfg` there as
/// patch_config.json (canonical JSON, replacing any file of that name) and copies the running
/// executable into it unless it already lies there. Throws patchlib::Error when the folder
/// cannot be created or the configuration cannot be written; a failed copy is ignored.
void setup_install_dir(const patchlib::JsonObject& cfg);

/// The same, with `executable` standing for the running executable.
void setup_install_dir(const patchlib::JsonObject& cfg, const std::filesystem::path& executable);

/// Whether two paths name the same place once made absolute and normalised (on Windows also
/// with letter case folded and "/" read as "\"). Links and short names are not resolved.
bool same_location(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace patcher
