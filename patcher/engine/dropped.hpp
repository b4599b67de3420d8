// What a release leaves behind: the files of the previous release that it no longer lists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "patcher/engine/own_files.hpp"
#include "patchlib/file_table.hpp"

namespace patcher {

/// The files that a release lists in an install folder, for asking whether a file is one of them.
class ListedFiles {
 public:
  /// `files` (a manifest's `files`, checked by plan_update) must outlive this object.
  ListedFiles(std::filesystem::path dir, const patchlib::FileTable& files);

  /// Whether the file that `rel` names is listed: `rel` is a key, or, on a file system that
  /// ignores letter case, names the same file as a key that differs from it only in case.
  bool lists(std::string_view rel) const;
  /// Whether `rel` is a key, exactly.
  bool has_key(std::string_view rel) const { return files_.contains(rel); }

 private:
  std::filesystem::path dir_;
  const patchlib::FileTable& files_;
  // Built on the first question that is not answered by an exact key. Keyed as a file system
  // that ignores letter case compares names (Windows folds non-ASCII letters too: "Été" and
  // "été" are one file there); whether two keys really name one file is asked of the disk.
  mutable std::unordered_multimap<std::string, std::string_view> by_folded_;
  mutable bool folded_ = false;
};

/// The keys of a local state's `files` (`recorded`, null for none) that `listed` does not
/// list, that meet the path rule, that name none of the updater's own files (so a release can
/// never delete the updater or its configuration), and whose file is on disk; in the local
/// state's order. A file whose status cannot be read is passed over.
std::vector<std::string> dropped_on_disk(const std::filesystem::path& dir, const ListedFiles& listed,
                                         const patchlib::FileTable* recorded, const OwnFiles& own);

}  // namespace patcher
