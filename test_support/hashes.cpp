// Hashes in one call, over the library's hashers.
#include "test_support/hashes.hpp"

#include "patchlib/io_block.hpp"
#include "patchlib/io_buffer.hpp"
#include "patchlib/manifest.hpp"

namespace test_support {

std::string sha256_file(const std::filesystem::path& path, const patchlib::HashProgressFn& progress) {
  // Allocated anew for each call and held until the digest is returned, so calls share no buffer.
  const patchlib::IoBuffer buffer(patchlib::IO_BLOCK);
  return patchlib::sha256_file(path, progress, buffer.bytes());
}

// A new hasher each time keeps the digest dependent on these bytes alone.
patchlib::ChunkHash chunk_hash_of(std::span<const std::byte> bytes) {
  patchlib::ChunkHasher hasher;
  hasher.update(bytes);
  return hasher.digest();
}

}  // namespace test_support
