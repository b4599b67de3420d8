// The path rule of manifest keys, one key at a time and over a whole release.
#include "patchlib/path_rule.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "patchlib/ascii_case.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/name_key.hpp"

namespace patchlib {

namespace {

// Windows opens a device for these names in any folder, with any extension and in any letter
// case ("nul.txt", "Com1.dat"). A manifest is the same for every platform, so such a name is
// refused everywhere: a release must install alike for every player.
bool is_windows_device(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);  // "nul .txt" is NUL too
  const std::string lower = ascii_lower(stem);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  const std::string_view name(lower);
  if (!name.starts_with("com") && !name.starts_with("lpt")) return false;
  const std::string_view digit = name.substr(3);
  // A digit 0-9, or the superscripts ¹ ² ³, which Windows counts as digits here.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

// A release that lists one of these would overwrite or delete the updater's configuration or
// local state, or open the lock to a second updater. Letter case is ignored on every platform,
// since on Windows "Patch_Config.json" is the same file.
bool is_updater_file(std::string_view part) {
  static const std::array<std::string, 6> OWN = {
      folded_name(CONFIG_NAME),      folded_name(std::string(CONFIG_NAME) + std::string(ATOMIC_TEMP_SUFFIX)),
      folded_name(LOCAL_STATE_NAME), folded_name(std::string(LOCAL_STATE_NAME) + std::string(ATOMIC_TEMP_SUFFIX)),
      folded_name(LOCK_FILE_NAME),   folded_name(INSTALL_JOURNAL_NAME),
  };
  // Folded, n bytes of UTF-8 give at most n and at least n / 4 code points, and these names are
  // ASCII (a byte a code point), so most parts are passed over by their length alone, unfolded.
  static const auto LENGTHS = std::minmax_element(
      OWN.begin(), OWN.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  if (part.size() < LENGTHS.first->size() || part.size() > 4 * LENGTHS.second->size()) return false;
  return std::find(OWN.begin(), OWN.end(), folded_name(part)) != OWN.end();
}

bool is_forbidden_char(unsigned char c) { return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*'; }

bool ends_with_part(std::string_view rel, bool ignore_case) {
  constexpr std::string_view PART = ".part";
  if (rel.size() <= PART.size()) return false;
  const std::string_view tail = rel.substr(rel.size() - PART.size());
  if (!ignore_case) return tail == PART;
  // No code point but the ASCII ones lower-cases to ".part", so an ASCII comparison is enough.
  return equals_ignoring_ascii_case(tail, PART);
}

// A name in the form it is compared in, with the name as listed; where names keep their case
// the two are one and the same view.
std::string_view name_of(std::string_view entry) { return entry; }
std::string_view rel_of(std::string_view entry) { return entry; }
template <class Name>
const Name& name_of(const std::pair<Name, std::string_view>& entry) {
  return entry.first;
}
template <class Name>
std::string_view rel_of(const std::pair<Name, std::string_view>& entry) {
  return entry.second;
}

// Every name in the form it is compared in, sorted once, then each name's folders and
// download-file base looked up by binary search: a flat index (two words a name where names keep
// their case), since the updater checks releases of a million files with it.
template <class Form>
std::vector<PathClash> clashes_in(std::span<const std::string_view> rels, bool ignore_case, Form form) {
  using Name = decltype(form(std::string_view()));
  using Entry =
      std::conditional_t<std::is_same_v<Name, std::string_view>, std::string_view, std::pair<Name, std::string_view>>;
  std::vector<Entry> listed;
  listed.reserve(rels.size());
  for (const std::string_view rel : rels) {
    if constexpr (std::is_same_v<Entry, std::string_view>)
      listed.push_back(rel);
    else
      listed.emplace_back(form(rel), rel);
  }
  std::sort(listed.begin(), listed.end());
  const auto find = [&listed](const Name& name) -> std::optional<std::string_view> {
    const auto it = std::lower_bound(listed.begin(), listed.end(), name,
                                     [](const Entry& entry, const Name& n) { return name_of(entry) < n; });
    if (it == listed.end() || name_of(*it) != name) return std::nullopt;
    return rel_of(*it);
  };
  std::vector<PathClash> found;
  for (std::size_t i = 1; i < listed.size(); ++i)
    if (name_of(listed[i]) == name_of(listed[i - 1])) {
      const std::string_view a = rel_of(listed[i - 1]), b = rel_of(listed[i]);
      found.push_back({ClashKind::same_file, std::string(std::min(a, b)), std::string(std::max(a, b))});
    }
  for (const std::string_view rel : rels) {
    for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
      const std::string_view prefix = rel.substr(0, slash);
      if (const std::optional<std::string_view> folder = find(form(prefix)))
        found.push_back({ClashKind::folder, std::string(*folder), std::string(rel)});
      if (ends_with_part(prefix, ignore_case))
        if (const std::optional<std::string_view> base = find(form(prefix.substr(0, prefix.size() - 5))))
          found.push_back({ClashKind::part_folder, std::string(*base), std::string(rel)});
    }
    if (ends_with_part(rel, ignore_case))
      if (const std::optional<std::string_view> base = find(form(rel.substr(0, rel.size() - 5))))
        found.push_back({ClashKind::part_file, std::string(*base), std::string(rel)});
  }
  std::sort(found.begin(), found.end(), [](const PathClash& a, const PathClash& b) {
    return std::tie(a.kind, a.first, a.second) < std::tie(b.kind, b.first, b.second);
  });
  return found;
}

}  // namespace

std::string_view path_rule_breach(std::string_view rel) {
  if (rel.empty()) return "an empty path";
  if (rel.front() == '/') return "an absolute path";
  for (const char ch : rel) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return "a control character";
    if (c == '\\') return "a backslash";
    if (c == ':') return "a colon";
    if (is_forbidden_char(c)) return "a character Windows forbids in names";
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view part =
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return "an empty, \".\" or \"..\" component";
    // Windows drops a trailing dot or space, so "a." would be the file "a".
    if (part.back() == '.' || part.back() == ' ') return "a trailing dot or space";
    if (is_windows_device(part)) return "a Windows device name";
    if (start == 0 && is_updater_file(part)) return "one of the updater's own files";
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

bool meets_path_rule(std::string_view rel) { return path_rule_breach(rel).empty(); }

std::vector<PathClash> find_path_clashes(std::span<const std::string_view> rels, bool ignore_case) {
  if (ignore_case) return clashes_in(rels, true, folded_name);
  return clashes_in(rels, false, [](std::string_view rel) { return rel; });
}

}  // namespace patchlib
