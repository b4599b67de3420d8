// Walking up a path by the identities of its folders.
#include "publisher/folder_identity.hpp"

namespace publisher {

std::filesystem::path enclosing_folder_that_is(const std::filesystem::path& path, const FileIdentity& folder) {
  for (std::filesystem::path p = path;; p = p.parent_path()) {
    if (file_identity(p) == folder) return p;
    if (p == p.parent_path() || p.empty()) return {};
  }
}

}  // namespace publisher
