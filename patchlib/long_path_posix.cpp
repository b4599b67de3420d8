// long_path on POSIX: no limit to work around.
#include "patchlib/long_path.hpp"

namespace patchlib {

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

}  // namespace patchlib
