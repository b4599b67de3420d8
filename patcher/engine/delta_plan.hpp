// Which bytes of a new release of a large file can be copied from the old one on disk and which
// must be fetched, from the chunk indexes of both.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "patchlib/chunk_index.hpp"

namespace patcher {

/// A run of the new file's bytes: copied from the old file, or fetched with one range request.
struct DeltaPiece {
  std::uint64_t at = 0;  // offset in the new file
  std::uint64_t length = 0;
  std::optional<std::uint64_t> old_at{};  // copied from this offset of the old file; none: fetched
  bool operator==(const DeltaPiece&) const = default;
};

/// Two fetched runs closer than this are fetched as one, gap and all: a request costs more than
/// the bytes in between.
inline constexpr std::uint64_t DELTA_MERGE_GAP = 64 * 1024;

/// The pieces, in the new file's order, that put together the bytes from `from` to the end of
/// the file `wanted` describes: each chunk found in `old` (same length and hash) is copied from
/// its first place there, neighbouring copies of neighbouring old bytes joined, the others
/// fetched, and a copy shorter than DELTA_MERGE_GAP between two fetches fetched with them.
std::vector<DeltaPiece> plan_delta(const patchlib::ChunkIndex& wanted, const patchlib::ChunkIndex& old,
                                   std::uint64_t from = 0);

}  // namespace patcher
