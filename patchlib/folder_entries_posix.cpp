// Listing a folder on POSIX: the standard library's iterator, whose entries carry the type the
// listing itself told (no call per entry).
#include "patchlib/folder_entries.hpp"

namespace fs = std::filesystem;

namespace patchlib {

std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& ec) {
  std::vector<FolderEntry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    entries.push_back({it->path(), type_ec ? fs::file_type::unknown : st.type()});
  }
  if (ec) entries.clear();
  return entries;
}

}  // namespace patchlib
