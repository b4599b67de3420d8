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

/// Makes sure the local state of `dir` can be replaced later. A folder in its place that holds
/// no file (only folders, if any) is removed, as a damaged local state would be replaced; one
/// that holds a file, or cannot be removed, throws patchlib::Error "無法寫入本機狀態：{path}
/// 是資料夾，且其中有檔案。請移走或刪除它後再試。" (or "…且無法移除（{reason}）。…"). Throws
/// patchlib::Error "cannot write '<path>': <reason>" when, on Windows, it is a read-only file,
/// or no new file can be created beside it. Writes nothing else that stays.
void make_local_state_writable(const std::filesystem::path& dir);

/// Writes `remote` canonically as the local state of `dir`, through a temporary file renamed
/// into place, then removes the install journal (install_journal.hpp). Throws patchlib::Error with
/// the OS reason; the previous local state and the journal then stay.
void write_local_state(const std::filesystem::path& dir, const patchlib::ManifestDoc& remote);

}  // namespace patcher
