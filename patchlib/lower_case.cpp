// The lower-case mapping of whole texts (the table is lower_case_table.cpp).
#include "patchlib/lower_case.hpp"

namespace patchlib {

std::u32string lower_case(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c == 0x130) {  // the one code point whose lower case is two: i and a combining dot above
      out.push_back(U'i');
      out.push_back(0x307);
    } else {
      out.push_back(lower_case_single(c));
    }
  }
  return out;
}

}  // namespace patchlib
