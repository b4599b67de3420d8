// Bytes as hex digits, the form in which a person, a JSON document or a URL reads them. Digests
// stay bytes inside the program; they become hex only at those edges.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace patchlib {

/// Which letters stand for the digits 10 to 15.
enum class HexCase { lower, upper };

/// Appends the two hex digits of `byte`, the high one first.
void append_hex(std::string& out, unsigned char byte, HexCase letters = HexCase::lower);

/// `bytes` as lower-case hex, two digits a byte.
std::string to_hex(std::span<const std::byte> bytes);
std::string to_hex(std::span<const unsigned char> bytes);

/// Reads exactly 2 * out.size() lower-case hex digits into `out`; false, with `out` unspecified,
/// for any other text (upper-case digits included: each byte has one spelling).
bool from_hex(std::string_view hex, std::span<unsigned char> out);

}  // namespace patchlib
