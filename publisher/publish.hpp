// Publishing a release: the manifest, the files to upload and their content types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patchlib/sha256_file.hpp"
#include "publisher/options.hpp"

namespace publisher {

struct PublishSummary {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t linked = 0;         // objects published as hard links to client files; the others were copied
  std::uint64_t chunk_indexes = 0;  // OUT_DIR/chunks/<sha256>, one per distinct large file
  std::string version;
  std::optional<std::uint64_t> sequence;  // when the manifest has one
  std::vector<std::string> signed_by;     // KEYIDs
};

/// Holding OUT_DIR's lock (OutDirLock), hashes the client folder and writes OUT_DIR/objects/<sha256>
/// for every distinct digest not in place yet (a copy made while hashing, holding exactly the bytes
/// of its digest, or with --hard-links a hard link where the file system allows one; an object in
/// place is never written again), with the default layout OUT_DIR/files/<rel> for every listed
/// file as a hard link to its object (files there that the release does not list are removed),
/// OUT_DIR/chunks/<sha256> for every file of at least 8 MiB (its chunk index, made in the same pass
/// as its digest), OUT_DIR/content-types.tsv (objects and indexes as ../objects/<sha256> and
/// ../chunks/<sha256>), OUT_DIR/releases/<version>.json, then OUT_DIR/manifest.json, each through
/// a temporary file and a rename; then removes the objects, indexes and release manifests that
/// none of the last --keep-releases releases lists (Retention). With --sign-key, --sequence or
/// --expires-in the manifest is signed as prepare_signing and sign_release say, decided before
/// any hashing. With the files layout, a manifest from an earlier run is removed before any file
/// is replaced, so a failure never leaves a manifest that disagrees with the files beside it.
/// Throws patchlib::Error when another run holds the lock, the client folder is missing,
/// OUT_DIR is the client folder or lies inside it, the client folder lies inside one of OUT_DIR's
/// folders (by path or by identity), a pattern is invalid, a listed name breaks the updater's path
/// rule or is not UTF-8, a file cannot be read or written, a kept release's manifest cannot be
/// read, or signing cannot be done.
PublishSummary publish_release(const PublishOptions& opts, const patchlib::HashProgressFn& progress = {});

/// The bytes the listed files of the client folder hold, for a progress total (files that
/// cannot be read count as empty).
std::uint64_t client_bytes(const PublishOptions& opts);

}  // namespace publisher
