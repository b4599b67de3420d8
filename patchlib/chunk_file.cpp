// ChunkIndexBuilder: each piece split at the chunker's cuts, each part hashed into its chunk.
#include "patchlib/chunk_file.hpp"

#include <cstdio>
#include <vector>

#include "patchlib/file_io.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/manifest.hpp"

namespace patchlib {

void ChunkIndexBuilder::add(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // A piece may hold several chunk ends, and scan stops at the first, so the loop hands it the
    // rest until the piece is used up.
    const Chunker::Cut cut = chunker_.scan(bytes);
    chunk_hash_.update(bytes.first(cut.length));
    index_.total_size += cut.length;
    chunk_length_ += static_cast<std::uint32_t>(cut.length);  // at most CHUNK_MAX
    if (cut.ends) end_chunk();
    bytes = bytes.subspan(cut.length);
  }
}

void ChunkIndexBuilder::end_chunk() {
  index_.entries.push_back({chunk_length_, chunk_hash_.digest()});
  // Without the reset, the next chunk's hash would also cover this chunk's bytes.
  chunk_hash_.reset();
  chunk_length_ = 0;
}

ChunkIndex ChunkIndexBuilder::finish() {
  // A stream that stops exactly on a cut has nothing pending, so no zero-length entry is added; an
  // empty stream yields no entries.
  if (chunker_.pending() > 0) end_chunk();
  return std::move(index_);
}

ChunkIndex chunk_file(const std::filesystem::path& path) {
  const File f = open_file(path, FileMode::read);
  if (!f) throw_file_error("cannot open", path, last_errno());
  std::vector<std::byte> buffer(IO_BLOCK);
  ChunkIndexBuilder builder;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
    // fread also returns a short or zero count on failure, so the error flag is tested before zero
    // is taken as the end.
    if (std::ferror(f.get())) throw_file_error("cannot read", path, last_errno());
    if (n == 0) break;
    builder.add(std::span(buffer).first(n));
  }
  return builder.finish();
}

}  // namespace patchlib
