// Offering the copies an earlier run published.
#include "publisher/earlier_copies.hpp"

#include <system_error>

#include "patchlib/paths.hpp"
#include "publisher/folder_identity.hpp"

namespace fs = std::filesystem;

namespace publisher {

std::unordered_set<std::string> regular_files_under(const fs::path& folder) {
  std::unordered_set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::u8string rel = it->path().lexically_relative(folder).generic_u8string();
    names.emplace(rel.begin(), rel.end());
  }
  return names;  // a folder that cannot be listed offers nothing: every file is then copied
}

patchlib::PublishedCopyFn earlier_copies(const fs::path& files_folder,
                                         std::shared_ptr<const std::unordered_set<std::string>> names,
                                         std::optional<fs::perms> perms) {
  return [files_folder, names = std::move(names), perms](const patchlib::ClientFile& file) -> fs::path {
    if (!names->contains(file.rel)) return {};
    const fs::path copy = files_folder / patchlib::path_from_utf8(file.rel);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(copy, ec);
    if (ec || !fs::is_regular_file(st) || (perms && st.permissions() != *perms)) return {};
    if (file_identity(copy) == file_identity(file.full)) return {};
    const std::uintmax_t size = fs::file_size(copy, ec);
    if (ec || size != fs::file_size(file.full, ec) || ec) return {};
    return copy;
  };
}

}  // namespace publisher
