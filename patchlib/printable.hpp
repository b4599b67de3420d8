// A relative path as a message shows it, so the updater and the publisher describe one bad name
// the same way.
#pragma once

#include <string>
#include <string_view>

namespace patchlib {

/// `rel` for a message: each control character (below U+0020) and each byte that is not part of
/// valid UTF-8 written as "\x" and two lower-case hex digits; everything else as it is.
std::string printable(std::string_view rel);

}  // namespace patchlib
