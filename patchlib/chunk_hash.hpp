// The 128-bit hash that names a chunk in a chunk index (XXH3-128). Not cryptographic on purpose:
// a chunk wrongly taken for another only costs a fallback, since the whole file's SHA-256 still
// decides what is installed, and it hashes several times faster than SHA-256.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace patchlib {

/// XXH3-128 in its canonical form: the high 64 bits then the low 64 bits, each big-endian.
using ChunkHash = std::array<std::byte, 16>;

/// An incremental XXH3-128 (seed 0).
class ChunkHasher {
 public:
  ChunkHasher();
  ~ChunkHasher();
  ChunkHasher(ChunkHasher&&) noexcept;
  ChunkHasher& operator=(ChunkHasher&&) noexcept;

  void update(std::span<const std::byte> bytes);
  /// The hash of everything fed since construction or the last reset.
  ChunkHash digest() const;
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace patchlib
