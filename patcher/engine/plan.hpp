// The update plan: which files of the published release must be fetched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/http.hpp"
#include "patcher/engine/release_check.hpp"
#include "patchlib/manifest_doc.hpp"

namespace patcher {

struct UpdatePlan {
  /// The parsed remote manifest, kept whole (its files in a compact table).
  patchlib::ManifestDoc remote;
  /// Relative paths to download, in the remote manifest's order.
  std::vector<std::string> need;
  /// Sum of the `size` of the entries in `need`, in bytes.
  std::uint64_t total = 0;
  /// Files of the previous local state that the release no longer lists and that are still
  /// on disk, in the local state's order: apply_update removes them.
  std::vector<std::string> dropped;
  /// Whether `remote` is a signed release (checked against configured keys) that the local
  /// state does not hold byte for byte, or an unfinished update's journal added files to what
  /// the local state records: with nothing to apply, record_release writes it.
  bool record_needed = false;
};

/// Logs CHECKING_FOR_RELEASE ("檢查最新版本…"), fetches base + "/manifest.json" (with retries),
/// checks it, and compares it with the install folder and its local state without hashing any
/// file. A file is needed when it is missing, has another size, or its recorded sha256 differs. A
/// local state that cannot be read as an object records nothing; the install journal's records
/// (read_install_journal) count as recorded, over the local state's. With `keys` not empty the
/// manifest must also pass check_release against the local state's sequence and the current
/// time, before anything is downloaded or removed; empty keys check no signature. Throws
/// patchlib::Error for a manifest that is not strict UTF-8 JSON, lacks members, holds a `sha256`
/// that is not 64 lower-case hex digits, or holds a path that breaks the path rule, touches the
/// updater's own files or (as `launch_exe`) names the updater; HttpError when the fetch fails.
/// Writes nothing.
UpdatePlan plan_update(std::string_view base, const ReleaseKeys& keys, const LogFn& log,
                       const FetchFn& fetch = http_fetch);

/// Whether apply_update has anything to do: a file to download, or a dropped file to remove.
bool needs_apply(const UpdatePlan& plan);

/// The manifest's `launch_exe`, or patchlib::DEFAULT_LAUNCH_EXE when it has none.
std::string launch_exe_of(const patchlib::ManifestDoc& remote);

/// Whether the manifest names its files' bytes by content (`"objects": "sha256"`), so they are
/// fetched from BASE/objects/<sha256>; any other value, or none, is the layout by path.
bool names_objects_by_sha256(const patchlib::ManifestDoc& remote);

}  // namespace patcher
