// Republishing without copying again: a client file whose bytes a copy in OUT_DIR already holds
// is read and compared with it, not copied a second time. Writing 100,000 copies again, and then
// freeing the blocks of the 100,000 they replaced, took more than twice the first publish.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "patchlib/builder.hpp"

namespace publisher {

/// The relative paths ("/"-separated UTF-8, spelt as the file system spells them) of the
/// regular files under `folder`, links not followed; empty when there is no such folder.
std::unordered_set<std::string> regular_files_under(const std::filesystem::path& folder);

/// For hash_client_files: OUT_DIR/files/<rel> as an earlier run left it, offered as the copy of
/// the client file `rel` when it may be one: a regular file of the same size, spelt as `rel` is
/// (`names`, from regular_files_under), not the client file itself (one linked in by --hard-links
/// is, and a copy must replace it) and with `perms` (an older run may have published it with
/// others).
patchlib::PublishedCopyFn earlier_copies(const std::filesystem::path& files_folder,
                                         std::shared_ptr<const std::unordered_set<std::string>> names,
                                         std::optional<std::filesystem::perms> perms);

}  // namespace publisher
