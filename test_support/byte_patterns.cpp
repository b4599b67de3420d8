// SplitMix64, the generator behind the tests' byte patterns.
#include "test_support/byte_patterns.hpp"

namespace test_support {

std::string deterministic_bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    state += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    // Lowest byte first, whatever the host's byte order. The inner bound cuts the last word: size
    // 10 takes eight bytes of the first word and two of the second.
    for (std::size_t b = 0; b < 8 && i + b < size; ++b) out[i + b] = static_cast<char>((z >> (8 * b)) & 0xFF);
  }
  return out;
}

}  // namespace test_support
