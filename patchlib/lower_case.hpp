// The Unicode default lower-case mapping, for matching names the way Windows compares them.
#pragma once

#include <string>
#include <string_view>

namespace patchlib {

/// The lower-case form of one code point where it is a single code point (all but U+0130);
/// code points without a lower-case form come back unchanged.
char32_t lower_case_single(char32_t c);

/// The Unicode default lower-case mapping of `text` (U+0130 becomes "i" and U+0307).
std::u32string lower_case(std::u32string_view text);

}  // namespace patchlib
