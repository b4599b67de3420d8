// The local state: the manifest that the install folder last applied, read leniently, written
// through a temporary file.
#pragma once

#include <filesystem>

#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// The local state document of `dir`. An empty object when it is missing or unreadable, not
/// JSON, not an object, nested deeper than the reader allows, or a folder: every file then has
/// no recorded hash, as on a first run.
patchlib::ManifestDoc read_local_state(const std::filesystem::path& dir);

/// Throws patchlib::Error "cannot write '<path>': <reason>" when the local state of `dir`
/// could not be replaced later: its name is taken by a folder (or, on Windows, a read-only
/// file), or no new file can be created beside it. Writes nothing that stays.
void check_local_state_writable(const std::filesystem::path& dir);

/// Writes `remote` canonically as the local state of `dir`, through a temporary file renamed
/// into place. Throws patchlib::Error with the OS reason; the previous local state then stays.
void write_local_state(const std::filesystem::path& dir, const patchlib::ManifestDoc& remote);

}  // namespace patcher
