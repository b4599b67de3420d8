// How a relative path that meets the path rule (patchlib/path_rule.hpp) becomes a file; its URL is in
// patchlib/release_layout.hpp.
#pragma once

#include <filesystem>
#include <string_view>

namespace patcher {

/// The file that `rel` names under `dir`, joined component by component with the platform's
/// separator. `rel` must meet the path rule.
std::filesystem::path local_path(const std::filesystem::path& dir, std::string_view rel);

}  // namespace patcher
