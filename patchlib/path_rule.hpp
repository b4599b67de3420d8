// Which relative paths a manifest may list: the updater refuses a manifest with any other, and
// the publisher refuses to publish one.
#pragma once

#include <string_view>

namespace patchlib {

/// Whether a relative path stays inside the install folder: not empty, no leading "/", no
/// backslash, no colon (so no drive letter), no control character below U+0020 (NUL included:
/// file APIs would cut the path there), and no "/"-separated component that is empty, "." or "..",
/// that Windows reads as a device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with any extension,
/// in any letter case), or that ends in a dot or a space (Windows drops those).
bool meets_path_rule(std::string_view rel);

}  // namespace patchlib
