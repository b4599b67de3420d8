// The chunk index published beside a large file: its chunks' lengths and hashes, so that
// an updater can tell which byte ranges of a new release it already holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "patchlib/chunk_hash.hpp"

namespace patchlib {

/// One chunk: the next `length` bytes of the file and their hash.
struct ChunkEntry {
  std::uint32_t length = 0;
  ChunkHash hash{};
  bool operator==(const ChunkEntry&) const = default;
};

/// A file's chunks in order; their lengths add up to `total_size`.
struct ChunkIndex {
  std::uint64_t total_size = 0;
  std::vector<ChunkEntry> entries;
  bool operator==(const ChunkIndex&) const = default;
};

/// The encoded index (the format is described in chunk_index.cpp). The lengths must add up to
/// the total (a programmer's mistake otherwise).
std::string write_chunk_index(const ChunkIndex& index);

/// The largest index a file of `file_size` bytes can have, in bytes: a body past it cannot be
/// that file's index.
std::uint64_t max_chunk_index_size(std::uint64_t file_size);

/// Decodes an index, checking all of it first: memory in proportion to `bytes` at most. Throws
/// Error "invalid chunk index: <why>" for a wrong magic, an unknown version or hash, other chunker
/// parameters, a count the bytes cannot hold or that leaves bytes over, a chunk length outside
/// the chunker's range, or lengths that do not add up to the total.
ChunkIndex read_chunk_index(std::string_view bytes);

}  // namespace patchlib
