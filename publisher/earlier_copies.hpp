// Republishing without copying again: a client file whose bytes OUT_DIR already holds (as an
// object, or as an earlier run's copy in files/) is read and compared with them, not copied a
// second time. Writing 100,000 copies again, and then freeing the blocks of the 100,000 they
// replaced, took more than twice the first publish.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "patchlib/builder.hpp"
#include "patchlib/file_table.hpp"

namespace publisher {

/// The relative paths ("/"-separated UTF-8, spelt as the file system spells them) of the
/// regular files under `folder`, links not followed; empty when there is no such folder.
std::unordered_set<std::string> regular_files_under(const std::filesystem::path& folder);

/// What an earlier run left in OUT_DIR that a client file's bytes may already be in.
struct EarlierCopies {
  std::filesystem::path objects;                // OUT_DIR/objects
  std::filesystem::path files;                  // OUT_DIR/files
  std::unordered_set<std::string> in_files;     // regular_files_under(files)
  patchlib::FileTable listed;                   // the files of the release in OUT_DIR
  std::optional<std::filesystem::perms> perms;  // the published permissions
};

/// For hash_client_files: the object of the digest that the release in OUT_DIR lists for the
/// client file's path, when that lists the same size and the object is in place; otherwise
/// OUT_DIR/files/<rel> when it may be an earlier copy: a regular file of the same size, spelt as
/// `rel` is, not the client file itself (one linked in by --hard-links is, and a copy must replace
/// it) and with the published permissions (an older run may have published it with others).
patchlib::PublishedCopyFn earlier_copies(std::shared_ptr<const EarlierCopies> earlier);

}  // namespace publisher
