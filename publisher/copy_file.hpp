// Copying a client file into the published folder.
#pragma once

#include <filesystem>

namespace publisher {

/// Copies `from` to the new file `to` (which must not exist), with its permission bits: a reflink
/// sharing the blocks where the file system can make one, otherwise a copy of the bytes. Throws
/// patchlib::Error "cannot copy 'from' to 'to': why".
void copy_published_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace publisher
