// FastCDC: a gear hash rolled over the bytes of each chunk, tested against a stricter mask before
// the average length and a looser one after it, so chunk lengths gather around the average.
#include "patchlib/chunker.hpp"

#include <algorithm>

namespace patchlib {

namespace {

// The cut tests look at the hash's top bits. Each byte shifts the hash left by one, so bit 63
// depends on exactly the last 64 bytes: the tests are those of a true rolling hash.
constexpr std::uint32_t WINDOW = 64;
constexpr std::uint64_t MASK_BEFORE_AVG = ~std::uint64_t{0} << (64 - 18);  // 1 in 2^18 bytes cuts
constexpr std::uint64_t MASK_AFTER_AVG = ~std::uint64_t{0} << (64 - 14);   // 1 in 2^14 bytes cuts

static_assert(CHUNK_MIN >= WINDOW && CHUNK_MIN < CHUNK_AVG && CHUNK_AVG < CHUNK_MAX);

}  // namespace

Chunker::Cut Chunker::scan(std::span<const std::byte> bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const auto& gear = detail::GEAR_TABLE;
  // The index of the piece's byte that makes the chunk `length` long, within [0, n].
  const auto byte_making = [&](std::uint32_t length) {
    const std::int64_t at = std::int64_t{length} - 1 - length_;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(n)));
  };
  const auto cut = [&](std::size_t end) {
    length_ = 0;
    hash_ = 0;
    return Cut{end, true};
  };

  // Bytes further than the window before the minimum never reach a tested bit: skip them.
  std::size_t i = byte_making(CHUNK_MIN - WINDOW + 1);
  std::uint64_t h = hash_;
  for (const std::size_t end = byte_making(CHUNK_MIN); i < end; ++i) h = (h << 1) + gear[p[i]];
  for (const std::size_t end = byte_making(CHUNK_AVG); i < end; ++i) {
    h = (h << 1) + gear[p[i]];
    if ((h & MASK_BEFORE_AVG) == 0) return cut(i + 1);
  }
  for (const std::size_t end = byte_making(CHUNK_MAX); i < end; ++i) {
    h = (h << 1) + gear[p[i]];
    if ((h & MASK_AFTER_AVG) == 0) return cut(i + 1);
  }
  if (i < n) return cut(i + 1);  // the byte that makes the chunk CHUNK_MAX long
  length_ += static_cast<std::uint32_t>(n);
  hash_ = h;
  return Cut{n, false};
}

}  // namespace patchlib
