// Which objects and chunk indexes OUT_DIR keeps: those that any of its last releases lists, so a
// player who fetched an earlier manifest a moment before a new release still finds everything it
// names. OUT_DIR/releases holds the manifest of each kept release as <version>.json, and
// published.txt their versions in the order they were published, oldest first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patchlib/builder.hpp"
#include "patchlib/file_table.hpp"
#include "publisher/previous_release.hpp"

namespace publisher {

/// The list of the kept releases' versions in OUT_DIR/releases, one a line, oldest first.
inline constexpr std::string_view RELEASE_ORDER_NAME = "published.txt";

/// The versions OUT_DIR/releases lists, oldest first; none when it lists nothing (or the list
/// cannot be read: nothing is then kept but what the release in OUT_DIR and the new one list).
std::vector<std::string> read_release_order(const std::filesystem::path& releases);

/// OUT_DIR/releases/<version>.json.
std::filesystem::path release_manifest_path(const std::filesystem::path& releases, std::string_view version);

class Retention {
 public:
  /// Reads what the last `keep` releases in `releases` (OUT_DIR/releases) list. `live` is the
  /// release OUT_DIR serves now: when the list does not end with it (OUT_DIR was published to
  /// before releases were kept), it counts as the newest. Throws patchlib::Error when one of
  /// those manifests cannot be read, since the objects it lists could then not be told apart.
  Retention(std::filesystem::path releases, std::size_t keep, const PreviousRelease& live);

  /// Records the new release, before its manifest replaces the live one: its manifest as
  /// releases/<version>.json and its version at the end of published.txt.
  void record(std::string_view version, std::string_view manifest_bytes);

  /// Removes from `objects` and `chunks` every file named by no digest that one of the last
  /// `keep` releases lists (`current`, the new one, among them), and the manifests of older
  /// releases from `releases`. Folders left empty go too.
  void prune(const std::vector<patchlib::HashedFile>& current, const std::filesystem::path& objects,
             const std::filesystem::path& chunks);

 private:
  struct Kept {
    std::string version;
    std::vector<patchlib::Sha256Digest> digests;  // sorted
  };
  std::filesystem::path releases_;
  std::size_t keep_;
  std::vector<std::string> order_;            // oldest first
  std::vector<Kept> read_;                    // the last `keep` before this run, oldest first
  std::optional<std::string> adopted_bytes_;  // the live manifest, when the list lacked it
};

}  // namespace publisher
