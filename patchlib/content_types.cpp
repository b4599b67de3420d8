// The content-type table and the extension rule.
#include "patchlib/content_types.hpp"

#include <algorithm>

#include "patchlib/lower_case.hpp"

namespace patchlib {

namespace {

struct ContentTypeRow {
  std::u32string_view ext;
  std::string_view type;
};

constexpr std::string_view OCTET_STREAM = "application/octet-stream";

constexpr ContentTypeRow CONTENT_TYPES[] = {
    {U".exe", "application/vnd.microsoft.portable-executable"},
    {U".dll", "application/vnd.microsoft.portable-executable"},
    {U".json", "application/json; charset=utf-8"},
    {U".dat", OCTET_STREAM},
    {U".pak", OCTET_STREAM},
    {U".paki", OCTET_STREAM},
    {U".png", "image/png"},
    {U".gi", OCTET_STREAM},
    {U".ini", "text/plain; charset=utf-8"},
    {U".ogg", "audio/ogg"},
    {U".wav", "audio/wav"},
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
  const std::u32string ext = lower_case(decode_utf8(name.substr(dot)));
  const auto* row = std::find_if(std::begin(CONTENT_TYPES), std::end(CONTENT_TYPES),
                                 [&](const ContentTypeRow& r) { return r.ext == ext; });
  return row == std::end(CONTENT_TYPES) ? OCTET_STREAM : row->type;
}

}  // namespace patchlib
