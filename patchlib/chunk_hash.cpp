// ChunkHasher over xxHash, compiled inline (header-only), so both builds carry the same code.
#include "patchlib/chunk_hash.hpp"

#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace patchlib {

// Keeps the xxHash types out of the header. The destructor and moves are defaulted below this
// definition because unique_ptr needs the complete type to delete it.
struct ChunkHasher::State {
  XXH3_state_t xxh;
};

ChunkHasher::ChunkHasher() : state_(std::make_unique<State>()) { reset(); }
ChunkHasher::~ChunkHasher() = default;
ChunkHasher::ChunkHasher(ChunkHasher&&) noexcept = default;
ChunkHasher& ChunkHasher::operator=(ChunkHasher&&) noexcept = default;

void ChunkHasher::reset() { XXH3_128bits_reset(&state_->xxh); }

void ChunkHasher::update(std::span<const std::byte> bytes) {
  XXH3_128bits_update(&state_->xxh, bytes.data(), bytes.size());
}

namespace {
// Copying the hash struct directly would follow the host's byte order; the canonical form gives
// the same 16 bytes on every host.
ChunkHash canonical(XXH128_hash_t hash) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, hash);
  ChunkHash out;
  static_assert(sizeof(c.digest) == sizeof(out));
  std::memcpy(out.data(), c.digest, out.size());
  return out;
}
}  // namespace

ChunkHash ChunkHasher::digest() const { return canonical(XXH3_128bits_digest(&state_->xxh)); }

}  // namespace patchlib
