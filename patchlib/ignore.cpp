// Ignore test: each pattern against the whole relative path, then against its last component.
#include "patchlib/ignore.hpp"

#include <algorithm>

#include "patchlib/wildcard.hpp"

namespace patchlib {

std::string _norm(std::string_view rel) {
  std::string out(rel);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool is_ignored(std::string_view rel, const std::vector<std::string>& ignore_patterns) {
  const std::size_t slash = rel.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  for (const std::string& pattern : ignore_patterns) {
    const Wildcard w(pattern);  // compiled here, so an invalid pattern fails at the first test
    if (w.matches(rel) || w.matches(base)) return true;
  }
  return false;
}

}  // namespace patchlib
