// Removing what a release leaves behind. Every removal here is deliberately tolerant: a file
// that cannot be deleted (locked, access denied) stays, silently, and the run goes on; hence the
// error_code overloads.
#include "patcher/engine/leftovers.hpp"

#include <algorithm>
#include <system_error>

#include "patcher/engine/dropped.hpp"
#include "patcher/engine/local_state.hpp"
#include "patcher/engine/own_files.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patchlib/folder_entries.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/path_rule.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

void remove_dropped_file(const fs::path& dir, std::string_view rel, const LogFn& log) {
  std::error_code ec;
  if (fs::remove(patchlib::long_path(local_path(dir, rel)), ec) && !ec) log("移除舊檔 " + std::string(rel));
}

// Collects the files below the folder `path` (relative path `rel`) when every one of them is a
// dropped file or the ".part" of one, and anything else is a folder; false when anything else
// is there (a file the player put there, a link), so the folder must stay.
bool holds_only_dropped(const fs::path& path, const std::string& rel, const DroppedFiles& dropped,
                        std::vector<std::string>& files) {
  std::error_code ec;
  for (const patchlib::FolderEntry& entry : patchlib::list_folder(path, ec)) {
    const std::string child = rel + "/" + patchlib::path_to_utf8(entry.path.filename());
    if (entry.type == fs::file_type::directory) {
      if (!holds_only_dropped(entry.path, child, dropped, files)) return false;
    } else if (entry.type == fs::file_type::regular &&
               (dropped.contains(child) ||
                (child.ends_with(".part") && dropped.contains(child.substr(0, child.size() - 5))))) {
      files.push_back(child);
    } else {
      return false;
    }
  }
  return !ec;
}

}  // namespace

DroppedFiles::DroppedFiles(const std::vector<std::string>& dropped) {
  for (const std::string& rel : dropped) keys_.insert(name_key(rel));
}

bool DroppedFiles::contains(std::string_view rel) const { return keys_.contains(name_key(rel)); }

void clear_the_way(const fs::path& dir, std::string_view rel, const DroppedFiles& dropped, const LogFn& log,
                   KnownFolders* known) {
  std::error_code ec;
  for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
    const std::string_view folder = rel.substr(0, slash);
    if (known != nullptr && known->contains(folder)) continue;
    const fs::file_status st = fs::symlink_status(patchlib::long_path(local_path(dir, folder)), ec);
    if (ec || !fs::exists(st)) return;  // nothing further down can be in the way
    if (fs::is_directory(st)) {
      if (known != nullptr) known->add(folder);
      continue;
    }
    if (dropped.contains(folder)) remove_dropped_file(dir, folder, log);
    return;
  }
  const std::string part = std::string(rel) + ".part";
  if (dropped.contains(part)) remove_dropped_file(dir, part, log);  // no download of ours to continue
  for (const std::string_view way : {rel, std::string_view(part)}) {
    const fs::path target = local_path(dir, way);
    std::vector<std::string> inside;
    if (!fs::is_directory(fs::symlink_status(patchlib::long_path(target), ec)) ||
        !holds_only_dropped(target, std::string(way), dropped, inside))
      continue;
    std::sort(inside.begin(), inside.end());  // the log in a stable order, not the folder's
    for (const std::string& file : inside) {
      if (dropped.contains(file)) {
        remove_dropped_file(dir, file, log);
      } else {
        fs::remove(patchlib::long_path(local_path(dir, file)), ec);  // a dropped file's ".part"
      }
    }
    patchlib::remove_tree(target, ec);
    if (known != nullptr) known->forget_tree(way);
  }
}

void remove_dropped(const fs::path& dir, const std::vector<std::string>& dropped, const LogFn& log) {
  for (const std::string& rel : dropped) remove_dropped_file(dir, rel, log);
}

// After a complete update no ".part" of either release serves any purpose (every needed file
// is in place, so none is continued), and one left by a killed run could fill a small disk:
// each goes, unless the release lists a file of that very name.
void remove_leftover_parts(const fs::path& dir, const patchlib::FileTable& files) {
  const ListedFiles listed(dir, files);
  const patchlib::ManifestDoc previous = read_local_state(dir);
  const patchlib::FileTable& recorded = previous.files;
  const auto remove_part = [&](std::string_view rel) {
    const std::string part = std::string(rel) + ".part";
    if (listed.has_key(part)) return;
    const fs::path path = local_path(dir, part);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(patchlib::long_path(path), ec)) || listed.lists(part)) return;
    fs::remove(patchlib::long_path(path), ec);
  };
  for (std::size_t i = 0; i < files.size(); ++i) remove_part(files.rel(i));
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const std::string_view rel = recorded.rel(i);
    if (!files.contains(rel) && patchlib::meets_path_rule(rel)) remove_part(rel);
  }
}

}  // namespace patcher
