// The release's files as OUT_DIR/objects/<sha256>, named by their content, and OUT_DIR/files/<rel>
// as hard links to them for updaters that fetch files by path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "patchlib/builder.hpp"
#include "patchlib/file_table.hpp"

namespace publisher {

/// The objects a run adds to `objects` (OUT_DIR/objects): a new object is the file's copy made
/// while hashing, moved there on the hashing worker (place_new) or after the hashing (place_rest);
/// or the earlier copy it was found in (HashedFile::published), linked there; or with hard links
/// the client file itself, linked there when it has the published permissions (a link shares
/// them). An object in place is never written again, and nothing is ever written through one:
/// named by its content, it holds those bytes (only one found to hold other bytes while hashing,
/// HashedFile::unlike, is replaced by a copy). The objects added go again when the run ends before
/// keep(), so a failed run leaves OUT_DIR as it found it.
class NewObjects {
 public:
  explicit NewObjects(std::filesystem::path objects);
  NewObjects(const NewObjects&) = delete;
  NewObjects& operator=(const NewObjects&) = delete;
  ~NewObjects();

  /// For Copying::place, on the hashing workers, several at once: moves a new copy to its
  /// object's name while that is free, and forgets the copy (HashedFile::published then names the
  /// object). Anything else is left to place_rest.
  void place_new(patchlib::HashedFile& file);

  /// Places the objects of `files` that are not in place yet; `staging` holds copies on their way.
  /// Returns how many were linked to client files. Throws patchlib::Error.
  std::uint64_t place_rest(const std::vector<patchlib::HashedFile>& files, const std::filesystem::path& staging,
                           bool hard_links, const std::optional<std::filesystem::perms>& perms);

  /// The release that lists them is live: they stay.
  void keep() { kept_ = true; }

 private:
  void added(const patchlib::Sha256Digest& sha256);

  std::filesystem::path objects_;
  std::mutex mutex_;
  std::vector<patchlib::Sha256Digest>
      added_;  // digests, not paths: the workers add them, and paths would spread over their heaps
  bool kept_ = false;
};

/// Makes `files_folder`/<rel> a hard link to the object of each file (a copy of it where the file
/// system has no hard links), each put in place by a rename over what was there, so the name is
/// never missing. One that is that object already (`in_files` spells the names as they are) stays
/// untouched. Throws patchlib::Error.
void link_files_to_objects(const std::vector<patchlib::HashedFile>& files, const std::filesystem::path& files_folder,
                           const std::filesystem::path& objects, const std::filesystem::path& staging,
                           const std::unordered_set<std::string>& in_files,
                           const std::optional<std::filesystem::perms>& perms);

}  // namespace publisher
