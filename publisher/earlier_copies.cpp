// Offering what an earlier run published.
#include "publisher/earlier_copies.hpp"

#include <system_error>

#include "patchlib/folder_entries.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"
#include "publisher/folder_identity.hpp"

namespace fs = std::filesystem;

namespace publisher {

std::unordered_set<std::string> regular_files_under(const fs::path& folder) {
  std::unordered_set<std::string> names;
  std::error_code ec;
  for (const patchlib::FolderEntry& entry : patchlib::list_tree(folder, ec)) {
    if (entry.type != fs::file_type::regular) continue;
    const std::u8string rel = entry.path.lexically_relative(folder).generic_u8string();
    names.emplace(rel.begin(), rel.end());
  }
  return names;  // a folder that cannot be listed offers nothing: every file is then copied
}

namespace {

// A regular file at `path` (not a link) of `size` bytes with `perms`.
bool is_plain_file(const fs::path& path, std::uintmax_t size, const std::optional<fs::perms>& perms) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(patchlib::long_path(path), ec);
  if (ec || !fs::is_regular_file(st) || (perms && st.permissions() != *perms)) return false;
  return fs::file_size(patchlib::long_path(path), ec) == size && !ec;
}

}  // namespace

patchlib::PublishedCopyFn earlier_copies(std::shared_ptr<const EarlierCopies> earlier) {
  return [earlier = std::move(earlier)](const patchlib::ClientFile& file) -> fs::path {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(patchlib::long_path(file.full), ec);
    if (ec) return {};
    const std::size_t i = earlier->listed.find(file.rel);
    if (i != patchlib::FileTable::npos) {
      const patchlib::FileEntry entry = earlier->listed[i];
      if (entry.sha256 && entry.size == size) {
        const fs::path object = earlier->objects / patchlib::path_from_utf8(patchlib::sha256_to_hex(*entry.sha256));
        if (is_plain_file(object, size, earlier->perms)) return object;
      }
    }
    if (!earlier->in_files.contains(file.rel)) return {};
    const fs::path copy = earlier->files / patchlib::path_from_utf8(file.rel);
    if (!is_plain_file(copy, size, earlier->perms) || file_identity(copy) == file_identity(file.full)) return {};
    return copy;
  };
}

}  // namespace publisher
