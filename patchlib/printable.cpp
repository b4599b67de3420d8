// Control characters and stray bytes made visible, one code point at a time.
#include "patchlib/printable.hpp"

#include "patchlib/hex.hpp"
#include "patchlib/utf8.hpp"

namespace patchlib {

std::string printable(std::string_view rel) {
  std::string out;
  out.reserve(rel.size());
  // A byte that is not part of valid UTF-8 decodes to a stand-in whose low byte is that byte.
  for (const char32_t c : decode_utf8(rel)) {
    if (c < 0x20 || is_byte_stand_in(c)) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(c & 0xFF));
    } else {
      out += encode_utf8(c);
    }
  }
  return out;
}

}  // namespace patchlib
