// The path rule of manifest keys.
#include "patchlib/path_rule.hpp"

#include <string>

namespace patchlib {

namespace {

// Windows opens a device for these names in any folder, with any extension and in any letter
// case ("nul.txt", "Com1.dat"), and drops a trailing dot or space, so "a." would be the file
// "a". A manifest is the same for every platform, so such a name is refused everywhere: a
// release must install alike for every player.
bool windows_alters(std::string_view part) {
  if (part.back() == '.' || part.back() == ' ') return true;
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);  // "nul .txt" is NUL too
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  const std::string_view name(upper);
  if (!name.starts_with("COM") && !name.starts_with("LPT")) return false;
  const std::string_view digit = name.substr(3);
  // A digit 0-9, or the superscripts ¹ ² ³, which Windows counts as digits here.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

}  // namespace

bool meets_path_rule(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  for (const char ch : rel) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '\\' || c == ':') return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view part =
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || windows_alters(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace patchlib
