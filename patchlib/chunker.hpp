// Content-defined chunk boundaries (FastCDC with normalised chunking), found in a stream of bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace patchlib {

/// The chunker's fixed parameters, in bytes. Every chunk but a stream's last is CHUNK_MIN to
/// CHUNK_MAX long; the last is 1 to CHUNK_MAX.
inline constexpr std::uint32_t CHUNK_MIN = 16 * 1024;
inline constexpr std::uint32_t CHUNK_AVG = 64 * 1024;
inline constexpr std::uint32_t CHUNK_MAX = 256 * 1024;

/// The SplitMix64 seed that detail::GEAR_TABLE was generated from (gen_gear_table.py).
inline constexpr std::uint64_t GEAR_SEED = 0x6765617274626C31;  // "geartbl1"

namespace detail {
/// One random 64-bit value per byte value (gear_table.cpp).
extern const std::array<std::uint64_t, 256> GEAR_TABLE;
}  // namespace detail

/// Splits a stream fed in pieces of any size into chunks whose ends depend only on the 64 bytes
/// before each (a rolling gear hash), so an edit moves at most the boundaries around it. The same
/// bytes give the same boundaries however they are split into pieces.
class Chunker {
 public:
  /// How much of a piece belongs to the chunk in progress.
  struct Cut {
    std::size_t length;  // leading bytes of the piece that belong to the chunk
    bool ends;           // whether the chunk ends after them
  };

  /// Scans `bytes`, the stream's next ones. When the chunk ends inside them, the chunker starts
  /// a new one after it: call again with the rest of the piece.
  Cut scan(std::span<const std::byte> bytes);

  /// Bytes of the chunk in progress scanned so far: at the end of the stream, the last chunk
  /// (none when 0).
  std::uint32_t pending() const { return length_; }

 private:
  std::uint32_t length_ = 0;  // of the chunk in progress
  std::uint64_t hash_ = 0;
};

}  // namespace patchlib
