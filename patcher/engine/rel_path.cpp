// The two ways a relative path is used: as a file under a folder and as a URL path.
#include "patcher/engine/rel_path.hpp"

#include <string>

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

std::string encode_url_path(std::string_view rel) {
  constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(rel.size());
  for (const char ch : rel) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  return out;
}

}  // namespace patcher
