// Relative paths of a client folder and the ignore test applied to them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace patchlib {

/// `rel` with every backslash (and so the Windows separator) replaced by "/".
std::string _norm(std::string_view rel);

/// Whether a relative path, or a folder's relative path followed by "/", is ignored: some
/// pattern matches the whole of it or its last component (empty for a folder). Patterns are
/// tried in order; an invalid one throws Error when the test reaches it.
bool is_ignored(std::string_view rel, const std::vector<std::string>& ignore_patterns);

}  // namespace patchlib
