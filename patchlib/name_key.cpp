// Names folded as Windows folds them.
#include "patchlib/name_key.hpp"

#include <algorithm>

#include "patchlib/ascii_case.hpp"
#include "patchlib/lower_case.hpp"
#include "patchlib/utf8.hpp"

namespace patchlib {

std::string folded_name(std::string_view name) {
  // ASCII names (nearly all) fold without decoding.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(name);
  std::string out;
  out.reserve(name.size());
  for (const char32_t c : lower_case(decode_utf8(name))) {
    // A stray byte goes back as itself, so the key decodes to the same code points again.
    if (is_byte_stand_in(c))
      out.push_back(static_cast<char>(c - 0xDC00));
    else
      out += encode_utf8(c);
  }
  return out;
}

std::string name_key(std::string_view name) {
#ifdef _WIN32
  return folded_name(name);
#else
  return std::string(name);
#endif
}

}  // namespace patchlib
