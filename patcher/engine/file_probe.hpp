// Size checks of many files under one folder, as planning makes them; one backend per platform
// (file_probe_posix.cpp, file_probe_win32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace patcher {

/// Looks up the sizes of files named by relative paths under `root`. Paths that share a folder
/// and come one after another (a manifest's sorted order) cost one status call each.
class FileProbe {
 public:
  explicit FileProbe(const std::filesystem::path& root);
  ~FileProbe();
  FileProbe(const FileProbe&) = delete;
  FileProbe& operator=(const FileProbe&) = delete;

  /// The size in bytes of the file that `rel` (a path that meets the path rule) names, following
  /// symbolic links; nothing when it is missing or is not a regular file. Throws
  /// patchlib::Error "cannot read the size of '<path>': <reason>" for any other OS failure (a
  /// folder it may not read, a name too long for the file system).
  std::optional<std::uint64_t> file_size_if_present(std::string_view rel);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace patcher
