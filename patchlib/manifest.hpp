// The manifest document: file names, schema and the release fingerprint.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "patchlib/json.hpp"

namespace patchlib {

/// Value of `schema` in every manifest that the builder writes.
inline constexpr int SCHEMA_VERSION = 1;
/// Published manifest, directly under the published client directory.
inline constexpr std::string_view MANIFEST_NAME = "manifest.json";
/// Local state, directly in the install folder.
inline constexpr std::string_view LOCAL_STATE_NAME = "manifest.local.json";
/// The updater's configuration, directly in the install folder.
inline constexpr std::string_view CONFIG_NAME = "patch_config.json";
/// What an unfinished update has placed, directly in the install folder beside the local state.
inline constexpr std::string_view INSTALL_JOURNAL_NAME = "manifest.local.journal";
/// The updater's lock file, directly in the install folder; it stays there between runs.
inline constexpr std::string_view LOCK_FILE_NAME = ".patcher.lock";
/// The game's executable when neither the manifest nor the configuration names one in `launch_exe`.
inline constexpr std::string_view DEFAULT_LAUNCH_EXE = "KUV.exe";

/// The 16-hex-digit release fingerprint of a `files` object: SHA-256 over "path:sha256" lines in
/// code point order of the paths. Throws Error when an entry has no `sha256` string.
std::string compute_version(const JsonObject& files);

}  // namespace patchlib
