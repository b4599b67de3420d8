// Names as the file system compares them: the key under which two names are one file. The
// publisher and the updater both use it, so a pair of names one side takes for one file is one
// file for the other too.
#pragma once

#include <string>
#include <string_view>

namespace patchlib {

/// `name` (UTF-8) as a file system that ignores letter case, as Windows does, compares it: each
/// letter in its Unicode lower case (lower_case.hpp), every other code point and every byte that
/// is not part of valid UTF-8 as it is. Two names are one file there when their keys are equal.
std::string folded_name(std::string_view name);

/// `name` as this platform's file system compares it: folded_name on Windows, the name itself,
/// byte for byte, elsewhere.
std::string name_key(std::string_view name);

}  // namespace patchlib
