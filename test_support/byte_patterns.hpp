// Test input made of bytes: a pattern that looks incompressible and that every platform
// generates alike, and the view of a string as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace test_support {

/// `size` bytes of SplitMix64 output from `seed`, little-endian: no run repeats, so a byte in the
/// wrong place, a chunk cut elsewhere or a piece taken from another offset always shows.
std::string deterministic_bytes(std::size_t size, std::uint64_t seed);

/// The bytes of `s`.
inline std::span<const std::byte> as_bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

}  // namespace test_support
