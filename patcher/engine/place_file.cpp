// The one rename that puts a verified download in place.
#include <string>

#include "patcher/engine/place_file.hpp"
#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"

namespace patcher {

void replace_file(const std::filesystem::path& part, const std::filesystem::path& dest) {
  // A target that cannot be replaced (busy, read-only) fails here, and the verified ".part" stays.
  const std::optional<detail::RenameFailure> failed = detail::rename_over(part, dest);
  if (!failed) return;
  const std::string message = "cannot rename '" + patchlib::path_to_utf8(part) + "' to '" +
                              patchlib::path_to_utf8(dest) + "': " + failed->reason;
  if (failed->held) throw FileHeld(message);
  throw patchlib::Error(message);
}

void replace_executable(const std::filesystem::path& part, const std::filesystem::path& dest) {
  make_owner_executable(part);
  replace_file(part, dest);
}

}  // namespace patcher
