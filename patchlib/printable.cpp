// Control characters and stray bytes made visible, one code point at a time.
#include "patchlib/printable.hpp"

#include "patchlib/utf8.hpp"

namespace patchlib {

std::string printable(std::string_view rel) {
  constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(rel.size());
  // A byte that is not part of valid UTF-8 decodes to a stand-in whose low byte is that byte.
  for (const char32_t c : decode_utf8(rel)) {
    if (c < 0x20 || is_byte_stand_in(c)) {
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
