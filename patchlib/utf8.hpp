// UTF-8 text as code points and back, total over every byte string: a byte that is not part of
// valid UTF-8 gets a code point of its own, so names that are not UTF-8 still compare and print.
#pragma once

#include <string>
#include <string_view>

namespace patchlib {

/// The code points of UTF-8 text; a byte that is not part of a valid sequence becomes
/// U+DC80..U+DCFF, so every byte string decodes and distinct inputs stay distinct.
std::u32string decode_utf8(std::string_view text);

/// The UTF-8 bytes of one code point.
std::string encode_utf8(char32_t c);

/// Whether `text` is valid UTF-8 throughout: no overlong form, surrogate or value past U+10FFFF.
bool is_utf8(std::string_view text);

/// Whether `c` is the stand-in that decode_utf8 gives for the byte `c - 0xDC00`, which is not
/// part of valid UTF-8.
constexpr bool is_byte_stand_in(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

}  // namespace patchlib
