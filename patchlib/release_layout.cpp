// The published layout's URLs.
#include "patchlib/release_layout.hpp"

#include "patchlib/hex.hpp"

namespace patchlib {

namespace {

// RFC 3986's unreserved bytes kept (and "/" when `keep_slash`), every other one as upper-case
// %XX: the form in which S3's signatures take paths and query values too.
std::string percent_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      append_hex(out, c, HexCase::upper);
    }
  }
  return out;
}

}  // namespace

std::string encode_url_path(std::string_view rel) { return percent_encode(rel, true); }

std::string encode_url_query(std::string_view value) { return percent_encode(value, false); }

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
