// The version text comes from the header that the build writes (cmake/write_version.cmake); only
// this file includes it, so a new commit recompiles one file.
#include "patcher/console/version.hpp"

#include "patcher_version.h"

namespace patcher {

std::string_view updater_version() { return PATCHER_VERSION_TEXT; }

}  // namespace patcher
