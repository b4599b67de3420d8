// How a relative path that meets the path rule (patchlib/path_rule.hpp) becomes a file or a URL path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace patcher {

/// The file that `rel` names under `dir`, joined component by component with the platform's
/// separator. `rel` must meet the path rule.
std::filesystem::path local_path(const std::filesystem::path& dir, std::string_view rel);

/// `rel` as a URL path: "/" kept, every byte other than ASCII letters, digits, "-", ".", "_"
/// and "~" written as "%" and two upper-case hex digits of the UTF-8 byte.
std::string encode_url_path(std::string_view rel);

}  // namespace patcher
