// plan_delta: a lookup of the old file's chunks, one pass over the new file's, then the merges.
#include "patcher/engine/delta_plan.hpp"

#include <cstring>
#include <unordered_map>

namespace patcher {

namespace {

struct ChunkKey {
  patchlib::ChunkHash hash;
  std::uint32_t length;
  bool operator==(const ChunkKey&) const = default;
};

struct ChunkKeyHash {
  std::size_t operator()(const ChunkKey& key) const {
    std::uint64_t h;  // the hash's bytes are uniform already
    std::memcpy(&h, key.hash.data(), sizeof h);
    return static_cast<std::size_t>(h ^ key.length);
  }
};

// Appends `piece`, joining it to the last one when they continue each other.
void append(std::vector<DeltaPiece>& pieces, const DeltaPiece& piece) {
  if (!pieces.empty()) {
    DeltaPiece& last = pieces.back();
    const bool both_fetched = !last.old_at && !piece.old_at;
    const bool both_copied_in_a_row = last.old_at && piece.old_at && *last.old_at + last.length == *piece.old_at;
    if (both_fetched || both_copied_in_a_row) {
      last.length += piece.length;
      return;
    }
  }
  pieces.push_back(piece);
}

}  // namespace

std::vector<DeltaPiece> plan_delta(const patchlib::ChunkIndex& wanted, const patchlib::ChunkIndex& old,
                                   std::uint64_t from) {
  std::unordered_map<ChunkKey, std::uint64_t, ChunkKeyHash> old_places;
  old_places.reserve(old.entries.size());
  std::uint64_t at = 0;
  for (const patchlib::ChunkEntry& e : old.entries) {
    old_places.try_emplace(ChunkKey{e.hash, e.length}, at);
    at += e.length;
  }

  std::vector<DeltaPiece> raw;
  at = 0;
  for (const patchlib::ChunkEntry& e : wanted.entries) {
    const auto found = old_places.find(ChunkKey{e.hash, e.length});
    append(raw, {at, e.length, found == old_places.end() ? std::nullopt : std::optional(found->second)});
    at += e.length;
  }

  // A short copy between two fetches becomes part of one fetch.
  std::vector<DeltaPiece> merged;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    DeltaPiece piece = raw[i];
    const bool between_fetches = i > 0 && i + 1 < raw.size() && !raw[i - 1].old_at && !raw[i + 1].old_at;
    if (piece.old_at && between_fetches && piece.length < DELTA_MERGE_GAP) piece.old_at.reset();
    append(merged, piece);
  }

  // From `from` on only: the bytes before it are in place already.
  std::vector<DeltaPiece> rest;
  for (DeltaPiece piece : merged) {
    const std::uint64_t end = piece.at + piece.length;
    if (end <= from) continue;
    if (piece.at < from) {
      const std::uint64_t skip = from - piece.at;
      piece.at = from;
      piece.length -= skip;
      if (piece.old_at) *piece.old_at += skip;
    }
    rest.push_back(piece);
  }
  return rest;
}

}  // namespace patcher
