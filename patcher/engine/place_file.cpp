// The one rename that puts a verified download in place.
#include <string>
#include <system_error>

#include "patcher/engine/place_file.hpp"
#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"

namespace patcher {

void replace_file(const std::filesystem::path& part, const std::filesystem::path& dest) {
  // A target that cannot be replaced (busy, read-only) fails here, and the verified ".part" stays.
  std::error_code ec;
  std::filesystem::rename(part, dest, ec);  // MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows
  if (ec)
    throw patchlib::Error("cannot rename '" + patchlib::path_to_utf8(part) + "' to '" + patchlib::path_to_utf8(dest) +
                          "': " + ec.message());
}

void replace_executable(const std::filesystem::path& part, const std::filesystem::path& dest) {
  make_owner_executable(part);
  replace_file(part, dest);
}

}  // namespace patcher
