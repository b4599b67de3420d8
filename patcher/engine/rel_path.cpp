// A relative path as a file under a folder.
#include "patcher/engine/rel_path.hpp"

#include "patchlib/paths.hpp"

namespace patcher {

std::filesystem::path local_path(const std::filesystem::path& dir, std::string_view rel) {
  std::filesystem::path out = dir;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    out /= patchlib::path_from_utf8(
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

}  // namespace patcher
