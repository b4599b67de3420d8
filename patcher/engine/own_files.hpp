// The files in the install folder named after the updater's executable, which no release may
// touch. The updater's other files (configuration, local state, lock) have fixed names that the
// library's path rule refuses in every manifest.
#pragma once

#include <string>
#include <string_view>

#include "patchlib/name_key.hpp"

namespace patcher {

/// Names as the file system compares them, for the engine as for the library.
using patchlib::name_key;

/// The updater's own files in the install folder that are named after the running executable.
class OwnFiles {
 public:
  /// `updater`: the executable's file name (UTF-8).
  explicit OwnFiles(std::string_view updater);

  /// Whether `rel` (a manifest key) names the updater itself: the one own file that a release
  /// may list, to update the updater, and that is never removed.
  bool is_updater(std::string_view rel) const;

  /// Whether a manifest key would replace, delete or pass through another file named after the
  /// updater: its first component is the updater's name + ".old" (where Windows sets the running
  /// executable aside), or it lies below a component named like the updater. Callers check the
  /// path rule as well, which covers the updater's fixed-name files.
  bool touched_by(std::string_view rel) const;

 private:
  std::string updater_key_;
  std::string set_aside_key_;
};

/// The own files of the running executable. Throws patchlib::Error when it cannot be found.
OwnFiles own_files();

}  // namespace patcher
