// Control characters and stray bytes made visible, one code point at a time.
#include "patchlib/printable.hpp"

#include "patchlib/lower_case.hpp"

namespace patchlib {

std::string printable(std::string_view rel) {
  constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(rel.size());
  // decode_utf8 stands in U+DC80..U+DCFF for each byte that is not part of valid UTF-8; its low
  // byte is that byte.
  for (const char32_t c : decode_utf8(rel)) {
    if (c < 0x20 || (c >= 0xDC80 && c <= 0xDCFF)) {
      out += "\\x";
      out += HEX[(c >> 4) & 0xF];
      out += HEX[c & 0xF];
    } else {
      out += encode_utf8(c);
    }
  }
  return out;
}

}  // namespace patchlib
