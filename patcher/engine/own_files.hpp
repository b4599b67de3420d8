// The files that the updater itself keeps in the install folder, which no release may touch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace patcher {

/// `name` in the form in which the file system compares names: letter case folded (Unicode
/// lower case) on Windows, unchanged elsewhere.
std::string name_key(std::string_view name);

/// The updater's own files in the install folder, named after the running executable.
class OwnFiles {
 public:
  /// `updater`: the executable's file name (UTF-8).
  explicit OwnFiles(std::string_view updater);

  /// Whether `rel` (a manifest key) names the updater itself: the one own file that a release
  /// may list, to update the updater, and that is never removed.
  bool is_updater(std::string_view rel) const;

  /// Whether a manifest key would replace, delete or pass through another own file: its first
  /// component is patch_config.json, manifest.local.json, its temporary file, .patcher.lock or
  /// the updater's name + ".old", or it lies below a component named like the updater.
  bool touched_by(std::string_view rel) const;

 private:
  std::string updater_key_;
  std::vector<std::string> other_keys_;
};

/// The own files of the running executable. Throws patchlib::Error when it cannot be found.
OwnFiles own_files();

}  // namespace patcher
