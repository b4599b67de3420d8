// The client-folder walk. Each folder is listed whole before anything of it is produced, so a
// listing that fails part-way drops the folder entirely rather than half of it.
#include "patchlib/walk.hpp"

#include <algorithm>
#include <utility>

#include "patchlib/folder_entries.hpp"
#include "patchlib/ignore.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patchlib {

FileWalk::FileWalk(const fs::path& root, std::vector<std::string> ignore_patterns)
    : patterns_(std::move(ignore_patterns)) {
  std::error_code ec;
  const fs::path abs = fs::absolute(root, ec);
  if (!ec && fs::is_directory(long_path(abs), ec)) pending_.push_back({abs, ""});
}

std::optional<ClientFile> FileWalk::next() {
  while (ready_.empty()) {
    if (pending_.empty()) return std::nullopt;
    const Folder folder = std::move(pending_.back());
    pending_.pop_back();
    list_folder(folder);
  }
  ClientFile file = std::move(ready_.back());
  ready_.pop_back();
  return file;
}

void FileWalk::list_folder(const Folder& folder) {
  struct Entry {
    fs::path full;
    std::string rel;
    bool is_folder;
    bool is_link;
  };
  std::error_code ec;
  const std::vector<FolderEntry> listed = patchlib::list_folder(folder.full, ec);
  if (ec) return;  // cannot be listed, or broke off part-way: skipped silently with everything beneath it
  std::vector<Entry> entries;
  for (const FolderEntry& listed_entry : listed) {
    const std::string name = path_to_utf8(listed_entry.path.filename());
    const bool is_link = listed_entry.type == fs::file_type::symlink;
    std::error_code type_ec;  // an entry whose type cannot be read counts as a file
    const bool is_folder = listed_entry.type == fs::file_type::directory ||
                           (is_link && fs::is_directory(fs::status(long_path(listed_entry.path), type_ec)));
    entries.push_back(
        {listed_entry.path, _norm(folder.rel.empty() ? name : folder.rel + "/" + name), is_folder, is_link});
  }

  std::vector<Folder> subfolders;
  for (const Entry& e : entries) {
    if (!e.is_folder || is_ignored(e.rel + "/", patterns_)) continue;
    if (e.is_link)
      folder_links_.push_back(e.rel);
    else
      subfolders.push_back({e.full, e.rel});
  }
  for (Entry& e : entries) {
    if (e.is_folder || is_ignored(e.rel, patterns_)) continue;
    ready_.push_back({std::move(e.rel), std::move(e.full)});
  }
  // Both lists are taken from the back: reverse them so the walk follows the listing order.
  std::reverse(ready_.begin(), ready_.end());
  pending_.insert(pending_.end(), subfolders.rbegin(), subfolders.rend());
}

FileWalk iter_files(const fs::path& root, std::vector<std::string> ignore_patterns) {
  return FileWalk(root, std::move(ignore_patterns));
}

}  // namespace patchlib
