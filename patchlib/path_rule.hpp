// Which relative paths a manifest may list: the updater refuses a manifest with any other, and
// the publisher refuses to publish one.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace patchlib {

/// Whether a relative path stays inside the install folder and names a file every player can
/// write: not empty, no leading "/", no backslash, no colon (so no drive letter), none of the
/// characters Windows forbids in names (< > " | ? *), no control character below U+0020 (NUL
/// included: file APIs would cut the path there), and no "/"-separated component that is empty,
/// "." or "..", that Windows reads as a device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with
/// any extension, in any letter case), or that ends in a dot or a space (Windows drops those).
/// Its first component is none of the updater's own files (patch_config.json,
/// manifest.local.json, their temporary names with ".tmp", manifest.local.journal, .patcher.lock),
/// in any letter case.
/// The same on every platform: one manifest serves all players.
bool meets_path_rule(std::string_view rel);

/// Why `rel` breaks the path rule, in a few English words ("a Windows device name"), or an
/// empty view when it meets it.
std::string_view path_rule_breach(std::string_view rel);

/// How two relative paths of one release get in each other's way on a player's disk.
enum class ClashKind {
  same_file,  ///< two names of one file ("Data.pak" and "data.pak" where letter case is ignored)
  part_file,  ///< `second` is the download file of `first` ("a.pak" and "a.pak.part")
  folder,     ///< `first` is also a folder of `second` ("data" and "data/y")
  /// a folder of `second` has the name of the download file of `first` ("a.pak" and "a.pak.part/x")
  part_folder,
};

/// Two relative paths that cannot both be files of one install folder.
struct PathClash {
  ClashKind kind;
  std::string first;
  std::string second;
  bool operator==(const PathClash&) const = default;
};

/// Every clash among `rels`, the keys of one manifest: a name given twice, a "K.part" where K
/// is also listed (the updater downloads K into that file), a name that is also a folder of
/// another, a name below a folder "K.part" where K is also listed (K's download would find a
/// folder in its way). With `ignore_case`, names are compared as Windows compares them, in
/// Unicode lower case (folded_name), so "Data.pak" and "data.pak" are the same file and "A.PART"
/// is the download file of "a"; otherwise byte for byte. Sorted by kind, then `first`, then `second`
/// (bytes); for same_file, `first` is the smaller name.
std::vector<PathClash> find_path_clashes(std::span<const std::string_view> rels, bool ignore_case);

}  // namespace patchlib
