// Applying a planned release to the install folder.
#include "patcher/engine/apply.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>

#include "patcher/engine/download.hpp"
#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/install_lock.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/lower_case.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/path_rule.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

// The key under which names that differ only in letter case meet. Windows folds non-ASCII
// letters too ("Été" and "été" are one file there), so this is the Unicode lower case, not
// ASCII's; whether two keys really name one file is then asked of the file system.
std::u32string folded(std::string_view s) { return patchlib::lower_case(patchlib::decode_utf8(s)); }

// The manifest carries no file modes; without this the game could never start on Linux.
void make_owner_executable([[maybe_unused]] const fs::path& path) {
#ifndef _WIN32
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
#endif
}

// Deletes the files that the previous local state lists and `remote_files` does not.
// Deliberately tolerant: a file that cannot be tested or deleted (locked, access denied) stays,
// and the next is tried; hence the error_code overloads, whose errors are dropped.
void remove_dropped(const fs::path& dir, const patchlib::JsonObject& remote_files, const LogFn& log) {
  const patchlib::JsonObject local = patchlib::object_or_empty(
      patchlib::load_json(dir / patchlib::path_from_utf8(patchlib::LOCAL_STATE_NAME)), patchlib::LOCAL_STATE_NAME);
  const patchlib::Json* local_files = local.if_contains("files");
  if (local_files == nullptr || !local_files->is_object()) return;

  // On a file system that ignores letter case, a key that differs from a remote key only in
  // case names the remote key's file; those candidates are compared as files.
  std::unordered_multimap<std::u32string, std::string_view> remote_by_folded;
  for (const auto& member : remote_files) remote_by_folded.emplace(folded(member.key()), member.key());

  for (const auto& member : local_files->get_object()) {
    const std::string_view rel = member.key();
    if (remote_files.contains(rel) || !patchlib::meets_path_rule(rel)) continue;
    const fs::path path = local_path(dir, rel);
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) continue;
    bool still_listed = false;
    const auto [first, last] = remote_by_folded.equal_range(folded(rel));
    for (auto it = first; it != last && !still_listed; ++it)
      still_listed = fs::equivalent(path, local_path(dir, it->second), ec) && !ec;
    if (still_listed) continue;
    if (fs::remove(path, ec) && !ec) log("移除舊檔 " + std::string(rel));
  }
}

}  // namespace

void apply_update(std::string_view base, const patchlib::Json& remote, const std::vector<std::string>& need,
                  const LogFn& log, const ProgressFn& progress, const FetchFn& fetch) {
  const fs::path dir = install_dir();
  const InstallLock lock = lock_install_dir(dir);
  const patchlib::JsonObject& files = manifest_files(remote);
  const std::string exe = launch_exe_of(remote);

  std::uint64_t total = 0;
  for (const std::string& rel : need) total += entry_size(files.at(rel));
  std::vector<std::string> order = need;
  std::stable_sort(order.begin(), order.end(), [&files](const std::string& a, const std::string& b) {
    return entry_size(files.at(a)) < entry_size(files.at(b));
  });

  std::uint64_t grand_done = 0;
  const std::size_t n = order.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& rel = order[i];
    const patchlib::Json& entry = files.at(rel);
    const std::uint64_t size = entry_size(entry);
    const std::string url = std::string(base) + "/files/" + encode_url_path(rel);
    const fs::path dest = local_path(dir, rel);
    log("下載 (" + std::to_string(i + 1) + "/" + std::to_string(n) + ") " + rel);
    const std::uint64_t start = grand_done;
    download_file(
        url, dest, entry.get_object().at("sha256").get_string(), size,
        [&](std::uint64_t done, std::uint64_t file_size) {
          if (progress) progress(rel, done, file_size, start + done, total);
        },
        fetch);
    if (rel == exe) make_owner_executable(dest);
    grand_done = start + size;  // the manifest size, not the bytes counted
  }

  remove_dropped(dir, files, log);
  // Temporary file + rename: a crash mid-write never leaves a half-written local state, which
  // would make the next run fetch the whole game again.
  patchlib::write_file_atomic(dir / patchlib::path_from_utf8(patchlib::LOCAL_STATE_NAME),
                              patchlib::dump_json_bytes(remote));
}

}  // namespace patcher
