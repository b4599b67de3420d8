// The walks over list_folder.
#include "patchlib/folder_entries.hpp"

#include "patchlib/long_path.hpp"

namespace fs = std::filesystem;

namespace patchlib {

namespace {

void add_tree(const fs::path& folder, std::vector<FolderEntry>& out, std::error_code& ec) {
  for (FolderEntry& entry : list_folder(folder, ec)) {
    const bool descend = entry.type == fs::file_type::directory;
    const fs::path path = entry.path;
    out.push_back(std::move(entry));
    if (descend) add_tree(path, out, ec);
    if (ec) return;
  }
}

}  // namespace

std::vector<FolderEntry> list_tree(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  std::vector<FolderEntry> out;
  add_tree(folder, out, ec);
  return out;
}

void remove_tree(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const fs::file_status st = fs::symlink_status(long_path(path), ec);
  if (ec || !fs::exists(st)) {
    if (st.type() == fs::file_type::not_found) ec.clear();
    return;
  }
  if (st.type() == fs::file_type::directory) {
    for (const FolderEntry& entry : list_folder(path, ec)) {
      remove_tree(entry.path, ec);
      if (ec) return;
    }
    if (ec) return;
  }
  fs::remove(long_path(path), ec);
}

void remove_if_empty_folder(const fs::path& path) noexcept {
  std::error_code ec;
  // The system removes only an empty folder: one that holds anything fails and stays.
  if (fs::is_directory(fs::symlink_status(long_path(path), ec))) fs::remove(long_path(path), ec);
}

}  // namespace patchlib
