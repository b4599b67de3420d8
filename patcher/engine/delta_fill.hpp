// Filling a large file's ".part" from the old version on disk plus the ranges that changed,
// guided by the chunk index published beside the new version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "patcher/engine/fill_part.hpp"
#include "patcher/engine/part_file.hpp"
#include "patcher/engine/transfer.hpp"

namespace patcher {

/// Where a file's chunk index is, and how many ranges of it may be in flight at once
/// (ranges_in_flight in transfer.hpp).
struct DeltaSource {
  std::string index_url;  // BASE/chunks/<new sha256>; empty: no delta
  int ranges_in_flight = 1;
};

struct DeltaFetch {
  DeltaSource source;
  std::string file_url;  // BASE/files/<rel>, asked for single ranges
  std::filesystem::path old_file;
  std::filesystem::path part;
  std::uint64_t expected_size = 0;
};

/// Whether a delta is worth trying: `old_file` is a regular file and both it and the new
/// version have at least patchlib::CHUNK_INDEX_MIN_SIZE bytes.
bool delta_applies(const std::filesystem::path& old_file, std::uint64_t expected_size);

/// Fetches the chunk index, cuts `old_file` into chunks the same way, and writes the new file
/// into the ".part" in order: the chunks the old file holds are copied from it, the others
/// fetched with "Range: bytes=N-M" requests of `file_url` (one range each, up to
/// `ranges_in_flight` at once on threads of their own, each holding at most about 2 MiB until
/// it is written; a body cut by the network continued up to RETRY_TRIES times). Every request
/// and pause goes through `transport`, whose stop also reaches the ranges in flight; those still
/// running when the delta is given up are stopped the same way. `have` (an earlier run's
/// ".part", shorter than the file) is continued from its end. `on_progress(done, size)` counts
/// the bytes put together. Returns what the ".part" then holds, to be verified; none when the
/// delta cannot be used (no index or any failure fetching it, a malformed one, another size, a
/// range answered otherwise than with exactly its bytes, a file that cannot be read or
/// written): the caller then downloads the whole file. Throws TransferStopped once the
/// transport's stop is set (the ".part" kept, a prefix of the new file); any other exception (a
/// logic error, no memory) passes through unchanged.
std::optional<FilledPart> fill_part_from_delta(const DeltaFetch& what, std::optional<PartOnDisk> have,
                                               const PartProgressFn& on_progress, const Transport& transport);

}  // namespace patcher
