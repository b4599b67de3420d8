// Which manifest paths may be used, and how a relative path becomes a file or a URL path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace patcher {

/// Whether a relative path stays inside the install folder: not empty, no leading "/", no
/// backslash, no colon (so no drive letter), no control character below U+0020 (NUL included:
/// file APIs would cut the path there), and no "/"-separated component that is empty, "." or "..",
/// that Windows reads as a device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with any extension,
/// in any letter case), or that ends in a dot or a space (Windows drops those).
bool meets_path_rule(std::string_view rel);

/// The file that `rel` names under `dir`, joined component by component with the platform's
/// separator. `rel` must meet the path rule.
std::filesystem::path local_path(const std::filesystem::path& dir, std::string_view rel);

/// `rel` as a URL path: "/" kept, every byte other than ASCII letters, digits, "-", ".", "_"
/// and "~" written as "%" and two upper-case hex digits of the UTF-8 byte.
std::string encode_url_path(std::string_view rel);

}  // namespace patcher
