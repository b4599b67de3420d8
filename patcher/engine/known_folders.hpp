// The folders of an install folder that one run has found to be real folders, so that the checks
// before each download ask the system about each folder once per run, not once per file below it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace patcher {

/// Relative paths of folders seen as real folders (not links) during one run. A run only adds
/// folders, except where it removes a tree (forget_tree), so one seen stays a folder.
class KnownFolders {
 public:
  bool contains(std::string_view rel) const { return folders_.contains(std::string(rel)); }
  void add(std::string_view rel) { folders_.insert(std::string(rel)); }
  /// `rel` and everything below it were removed.
  void forget_tree(std::string_view rel) {
    std::erase_if(folders_, [rel](const std::string& folder) {
      return folder == rel || (folder.size() > rel.size() && folder.starts_with(rel) && folder[rel.size()] == '/');
    });
  }

 private:
  std::unordered_set<std::string> folders_;
};

}  // namespace patcher
