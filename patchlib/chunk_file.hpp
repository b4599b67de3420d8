// Building a chunk index from bytes as they stream past, or from a file on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "patchlib/chunk_index.hpp"
#include "patchlib/chunker.hpp"

namespace patchlib {

/// Cuts a stream into chunks and hashes each one, holding only the entries made so far.
class ChunkIndexBuilder {
 public:
  /// Feeds the stream's next bytes, in pieces of any size.
  void add(std::span<const std::byte> bytes);
  /// The index of everything fed (the chunk in progress becomes the last). The builder is spent.
  ChunkIndex finish();

 private:
  void end_chunk();

  Chunker chunker_;
  ChunkHasher chunk_hash_;          // of the chunk in progress
  std::uint32_t chunk_length_ = 0;  // of the chunk in progress
  ChunkIndex index_;
};

/// The chunk index of the file at `path`, read a piece at a time. Throws Error "cannot open
/// '<path>': <reason>" or "cannot read '<path>': <reason>".
ChunkIndex chunk_file(const std::filesystem::path& path);

}  // namespace patchlib
