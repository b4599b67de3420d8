// The release already in OUT_DIR, which the next one must follow: its sequence, whether it was
// signed, and the files it listed.
#pragma once

#include <filesystem>
#include <string>

#include "patchlib/manifest_doc.hpp"

namespace publisher {

struct PreviousRelease {
  /// Its manifest: an empty document when there is none or it cannot be read.
  patchlib::ManifestDoc manifest;
  /// Why the manifest there cannot be read; empty when it was read or there is none.
  std::string unreadable;
};

/// Reads OUT_DIR's manifest at `manifest_path` strictly, as updaters read it. Nothing at the
/// path is no previous release; anything else that is not a manifest (a file that cannot be
/// read, not JSON, not an object) is one that cannot be read.
PreviousRelease read_previous_release(const std::filesystem::path& manifest_path);

/// Whether the manifest carries signatures, so that players who check them installed it.
bool is_signed(const patchlib::ManifestDoc& manifest);

}  // namespace publisher
