// The updater's own version, as --version prints it and the Windows version resource carries it.
#pragma once

#include <string_view>

namespace patcher {

/// The project version, followed by the commit in brackets when the build was made from a git
/// checkout ("1.0.0 (09cb64e)", "-dirty" appended for uncommitted changes); the version alone
/// ("1.0.0") otherwise.
std::string_view updater_version();

}  // namespace patcher
