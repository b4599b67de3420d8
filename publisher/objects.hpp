// The release's files as OUT_DIR/objects/<sha256>, named by their content, and OUT_DIR/files/<rel>
// as hard links to them for updaters that fetch files by path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "patchlib/builder.hpp"

namespace publisher {

/// Puts the bytes of each distinct digest of `files` at `objects`/<sha256>, unless a file of that
/// name is in place already: named by its content, it holds those bytes and is never written
/// again, and nothing is ever written through it (only one found to hold other bytes while
/// hashing, HashedFile::unlike, is replaced by a copy). A new object is the file's copy made while
/// hashing, moved there; or the earlier copy it was found in (HashedFile::published), linked
/// there; or with `hard_links` the client file itself, linked there when it has the published
/// `perms` (a link shares them). Where no link can be made, a copy that is hashed again as it is
/// written. `staging` holds the copies on their way. Returns how many objects were linked to client
/// files. Throws patchlib::Error.
std::uint64_t place_objects(const std::vector<patchlib::HashedFile>& files, const std::filesystem::path& objects,
                            const std::filesystem::path& staging, bool hard_links,
                            const std::optional<std::filesystem::perms>& perms);

/// Makes `files_folder`/<rel> a hard link to the object of each file (a copy of it where the file
/// system has no hard links), each put in place by a rename over what was there, so the name is
/// never missing. One that is that object already (`in_files` spells the names as they are) stays
/// untouched. Throws patchlib::Error.
void link_files_to_objects(const std::vector<patchlib::HashedFile>& files, const std::filesystem::path& files_folder,
                           const std::filesystem::path& objects, const std::filesystem::path& staging,
                           const std::unordered_set<std::string>& in_files,
                           const std::optional<std::filesystem::perms>& perms);

}  // namespace publisher
