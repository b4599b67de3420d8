// Placing objects, and the files folder's links to them.
#include "publisher/objects.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/folder_entries.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/io_buffer.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/sha256_file.hpp"
#include "patchlib/worker_pool.hpp"
#include "publisher/folder_identity.hpp"
#include "publisher/published_mode.hpp"
#include "publisher/rename_if_free.hpp"

namespace fs = std::filesystem;
using patchlib::path_to_utf8;

namespace publisher {

namespace {

fs::path object_path(const fs::path& objects, const patchlib::Sha256Digest& sha256) {
  return objects / patchlib::path_from_utf8(patchlib::sha256_to_hex(sha256));
}

// A copy of `source` at `dest` (created fresh) that must hold the bytes of `sha256`: hashed as it
// is written, so a source that changed since it was hashed is caught.
void copy_checked(const fs::path& source, const fs::path& dest, const patchlib::Sha256Digest& sha256,
                  const fs::path& shown, const std::optional<fs::perms>& perms) {
  const patchlib::IoBuffer buffer(patchlib::IO_BLOCK);
  if (patchlib::copy_hashing(source, dest, {}, buffer.bytes(), {}, perms).sha256 != sha256)
    throw patchlib::Error("'" + path_to_utf8(shown) + "' changed while it was being published; publish again");
}

// Links the target of a symbolic link, not the link itself, whose relative target would not
// resolve from OUT_DIR.
fs::path link_target(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(patchlib::long_path(file), ec))) return file;
  fs::path target = fs::canonical(file, ec);
  if (ec) patchlib::throw_file_error("cannot resolve", file, ec);
  return target;
}

}  // namespace

NewObjects::NewObjects(fs::path objects) : objects_(std::move(objects)) {}

NewObjects::~NewObjects() {
  if (kept_) return;
  std::error_code ec;
  for (const patchlib::Sha256Digest& d : added_) fs::remove(patchlib::long_path(object_path(objects_, d)), ec);
  patchlib::remove_if_empty_folder(objects_);
}

void NewObjects::added(const patchlib::Sha256Digest& sha256) {
  const std::lock_guard lock(mutex_);
  added_.push_back(sha256);
}

void NewObjects::place_new(patchlib::HashedFile& f) {
  if (f.copy.empty()) return;
  const fs::path dest = object_path(objects_, f.sha256);
  if (f.unlike == dest) return;  // one changed in place: place_rest replaces it
  if (!rename_if_free(f.copy, dest)) return;
  added(f.sha256);
  f.copy.clear();
  f.published = dest;
}

std::uint64_t NewObjects::place_rest(const std::vector<patchlib::HashedFile>& files, const fs::path& staging,
                                     bool hard_links, const std::optional<fs::perms>& perms) {
  std::uint64_t linked = 0;
  std::set<patchlib::Sha256Digest> seen;
  std::error_code ec;
  if (!files.empty()) patchlib::create_folders(objects_);
  // An object that was offered for its own digest and held other bytes was changed in place
  // (through a link in files/, or by hand): its name is the one thing a copy may replace.
  std::set<patchlib::Sha256Digest> changed;
  for (const patchlib::HashedFile& f : files)
    if (!f.unlike.empty() && f.unlike == object_path(objects_, f.sha256)) changed.insert(f.sha256);
  for (const patchlib::HashedFile& f : files) {
    if (!seen.insert(f.sha256).second) continue;
    const fs::path dest = object_path(objects_, f.sha256);
    if (f.published == dest) continue;  // found there while hashing, or just placed there
    if (changed.contains(f.sha256) && !f.copy.empty()) {
      patchlib::rename_replacing(f.copy, dest);
      continue;
    }
    const fs::file_status st = fs::symlink_status(patchlib::long_path(dest), ec);
    if (fs::is_regular_file(st)) {
      // Its bytes stay as they are; only permissions an older run gave its copies are made right.
      if (perms && st.permissions() != *perms) fs::permissions(patchlib::long_path(dest), *perms, ec);
      if (ec) patchlib::throw_file_error("cannot set the permissions of", dest, ec);
      continue;
    }
    if (fs::exists(st)) {  // a link or a folder by that name is no object: it goes, never followed
      patchlib::remove_tree(dest, ec);
      if (ec) patchlib::throw_file_error("cannot remove", dest, ec);
    }
    added(f.sha256);
    // Under OUT_DIR's lock nothing else makes this name, so the rename cannot replace an object.
    if (!f.copy.empty()) {
      patchlib::rename_replacing(f.copy, dest);
      continue;
    }
    const bool ours = !f.published.empty();  // an earlier run's copy: already published bytes
    const fs::path source = ours ? f.published : link_target(f.full);
    if (ours || (hard_links && has_perms(source, perms))) {
      fs::create_hard_link(patchlib::long_path(source), patchlib::long_path(dest), ec);
      if (!ec) {
        if (!ours) ++linked;
        continue;
      }
    }
    const fs::path copy = staging / patchlib::path_from_utf8("object-" + patchlib::sha256_to_hex(f.sha256));
    copy_checked(source, copy, f.sha256, ours ? source : f.full, perms);
    patchlib::rename_replacing(copy, dest);
  }
  return linked;
}

void link_files_to_objects(const std::vector<patchlib::HashedFile>& files, const fs::path& files_folder,
                           const fs::path& objects, const fs::path& staging,
                           const std::unordered_set<std::string>& in_files, const std::optional<fs::perms>& perms) {
  // On every core: which names are their objects already, and a link at each free name.
  // Republishing 100,000 unchanged files otherwise spent a second on the two stats a file, and a
  // first publish as long on the links. Whatever fails here is left to the loop below.
  // Whether a name is its object's link, or becomes one: a name in use is only looked at.
  const auto in_place = [&](const patchlib::HashedFile& f, std::unordered_set<std::string>& made) noexcept {
    try {
      const fs::path dest = files_folder / patchlib::path_from_utf8(f.rel);
      const fs::path object = object_path(objects, f.sha256);
      if (in_files.contains(f.rel)) return file_identity(dest) == file_identity(object);
      std::error_code ec;
      if (made.insert(f.rel.substr(0, f.rel.rfind('/') + 1)).second)
        fs::create_directories(patchlib::long_path(dest.parent_path()), ec);
      fs::create_hard_link(patchlib::long_path(object), patchlib::long_path(dest),
                           ec);  // never replaces what is at the name
      return !ec;
    } catch (...) {  // out of memory: the loop below does this name again, and reports what fails
      return false;
    }
  };
  std::vector<char> linked(files.size(), 0);
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unordered_set<std::string>> made_by(workers);  // folders each thread knows are there
  patchlib::run_workers(
      workers, {files.size(), [&](std::size_t i, std::size_t w) { linked[i] = in_place(files[i], made_by[w]); }});
  const fs::path links = staging / "links";
  patchlib::create_folders(links);
  std::unordered_set<std::string> made;  // folders known to be there, so each is made once
  std::size_t n = 0;
  std::error_code ec;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (linked[i]) continue;
    const patchlib::HashedFile& f = files[i];
    const fs::path dest = files_folder / patchlib::path_from_utf8(f.rel);
    const fs::path object = object_path(objects, f.sha256);
    const std::string folder = f.rel.substr(0, f.rel.rfind('/') + 1);
    if (made.insert(folder).second) patchlib::create_folders(dest.parent_path());
    const fs::path link = links / std::to_string(n++);
    fs::create_hard_link(patchlib::long_path(object), patchlib::long_path(link), ec);
    if (ec) copy_checked(object, link, f.sha256, object, perms);
    // A folder that an earlier release had by this name was emptied of its unlisted files.
    if (fs::is_directory(fs::symlink_status(patchlib::long_path(dest), ec))) {
      fs::remove(patchlib::long_path(dest), ec);
      if (ec) patchlib::throw_file_error("cannot replace", dest, ec);
    }
    patchlib::rename_replacing(link, dest);
  }
}

}  // namespace publisher
