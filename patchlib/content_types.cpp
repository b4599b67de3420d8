// The content-type table and the extension rule.
#include "patchlib/content_types.hpp"

#include <algorithm>

#include "patchlib/name_key.hpp"

namespace patchlib {

namespace {

struct ContentTypeRow {
  std::string_view ext;
  std::string_view type;
};

constexpr std::string_view OCTET_STREAM = "application/octet-stream";

constexpr ContentTypeRow CONTENT_TYPES[] = {
    {".exe", "application/vnd.microsoft.portable-executable"},
    {".dll", "application/vnd.microsoft.portable-executable"},
    {".json", "application/json; charset=utf-8"},
    {".dat", OCTET_STREAM},
    {".pak", OCTET_STREAM},
    {".paki", OCTET_STREAM},
    {".png", "image/png"},
    {".gi", OCTET_STREAM},
    {".ini", "text/plain; charset=utf-8"},
    {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},
};

}  // namespace

std::string_view content_type_for(std::string_view path) {
#ifdef _WIN32
  const std::size_t sep = path.find_last_of("/\\");
#else
  const std::size_t sep = path.rfind('/');
#endif
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const std::size_t dot = name.rfind('.');
  // An extension needs something other than dots before it: ".ogg" and "..ogg" have none.
  if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot) return OCTET_STREAM;
  const std::string ext = folded_name(name.substr(dot));
  const auto* row = std::find_if(std::begin(CONTENT_TYPES), std::end(CONTENT_TYPES),
                                 [&](const ContentTypeRow& r) { return r.ext == ext; });
  return row == std::end(CONTENT_TYPES) ? OCTET_STREAM : row->type;
}

}  // namespace patchlib
