// The published layout's URLs.
#include "patchlib/release_layout.hpp"

namespace patchlib {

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

std::string file_url(std::string_view base, std::string_view rel) {
  return std::string(base) + "/" + std::string(FILES_FOLDER) + "/" + encode_url_path(rel);
}

std::string chunk_index_url(std::string_view base, std::string_view sha256_hex) {
  return std::string(base) + "/" + std::string(CHUNKS_FOLDER) + "/" + std::string(sha256_hex);
}

std::string object_url(std::string_view base, std::string_view sha256_hex) {
  return std::string(base) + "/" + std::string(OBJECTS_FOLDER) + "/" + std::string(sha256_hex);
}

}  // namespace patchlib
