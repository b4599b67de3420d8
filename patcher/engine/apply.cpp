// Applying a planned release to the install folder.
#include "patcher/engine/apply.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>

#include "patcher/engine/download.hpp"
#include "patcher/engine/dropped.hpp"
#include "patcher/engine/flush_files.hpp"
#include "patcher/engine/in_the_way.hpp"
#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/install_lock.hpp"
#include "patcher/engine/lanes.hpp"
#include "patcher/engine/local_state.hpp"
#include "patcher/engine/own_files.hpp"
#include "patcher/engine/place_file.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patchlib/error.hpp"
#include "patchlib/path_rule.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/release_layout.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

using IsDroppedFn = std::function<bool(std::string_view rel)>;

// Ranges of one large file fetched at once when only its changed parts are fetched: a few
// round trips overlap, and each holds up to 2 MiB until the bytes before it are written.
constexpr int MAX_RANGES_IN_FLIGHT = 4;

// Removing a dropped file is deliberately tolerant: one that cannot be deleted (locked, access
// denied) stays, silently, and the run goes on; hence the error_code overloads.
void remove_dropped_file(const fs::path& dir, std::string_view rel, const LogFn& log) {
  std::error_code ec;
  if (fs::remove(local_path(dir, rel), ec) && !ec) log("移除舊檔 " + std::string(rel));
}

// Collects the files below the folder `path` (relative path `rel`) when every one of them is a
// dropped file or the ".part" of one, and anything else is a folder; false when anything else
// is there (a file the player put there, a link), so the folder must stay.
bool holds_only_dropped(const fs::path& path, const std::string& rel, const IsDroppedFn& is_dropped,
                        std::vector<std::string>& files) {
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string child = rel + "/" + patchlib::path_to_utf8(it->path().filename());
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(st)) {
      if (!holds_only_dropped(it->path(), child, is_dropped, files)) return false;
    } else if (fs::is_regular_file(st) &&
               (is_dropped(child) || (child.ends_with(".part") && is_dropped(child.substr(0, child.size() - 5))))) {
      files.push_back(child);
    } else {
      return false;
    }
  }
  return !ec;
}

// A release may turn a file into a folder of the same name (maps -> maps/a.dat) or a folder
// into a file: the old name is then in the way of the new path or of its ".part". What stands
// in the way goes first, but only when the previous release put it there and this one drops
// it: a dropped file where a folder or the ".part" must be, or a folder holding nothing but
// dropped files. Anything else stays, and refuse_what_is_in_the_way names it.
void clear_the_way(const fs::path& dir, std::string_view rel, const IsDroppedFn& is_dropped, const LogFn& log) {
  std::error_code ec;
  for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
    const std::string_view folder = rel.substr(0, slash);
    const fs::file_status st = fs::symlink_status(local_path(dir, folder), ec);
    if (ec || !fs::exists(st)) return;  // nothing further down can be in the way
    if (fs::is_directory(st)) continue;
    if (is_dropped(folder)) remove_dropped_file(dir, folder, log);
    return;
  }
  const std::string part = std::string(rel) + ".part";
  if (is_dropped(part)) remove_dropped_file(dir, part, log);  // no download of ours to continue
  for (const std::string_view way : {rel, std::string_view(part)}) {
    const fs::path target = local_path(dir, way);
    std::vector<std::string> inside;
    if (!fs::is_directory(fs::symlink_status(target, ec)) ||
        !holds_only_dropped(target, std::string(way), is_dropped, inside))
      continue;
    std::sort(inside.begin(), inside.end());  // the log in a stable order, not the folder's
    for (const std::string& file : inside) {
      if (is_dropped(file)) {
        remove_dropped_file(dir, file, log);
      } else {
        fs::remove(local_path(dir, file), ec);  // a dropped file's ".part"
      }
    }
    fs::remove_all(target, ec);
  }
}

// After a complete update no ".part" of either release serves any purpose (every needed file
// is in place, so none is continued), and one left by a killed run could fill a small disk:
// each goes, silently, unless the release lists a file of that very name.
void remove_leftover_parts(const fs::path& dir, const ListedFiles& listed, const patchlib::FileTable& files,
                           const patchlib::FileTable* recorded) {
  const auto remove_part = [&](std::string_view rel) {
    const std::string part = std::string(rel) + ".part";
    if (listed.has_key(part)) return;
    const fs::path path = local_path(dir, part);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || listed.lists(part)) return;
    fs::remove(path, ec);
  };
  for (std::size_t i = 0; i < files.size(); ++i) remove_part(files.rel(i));
  if (recorded == nullptr) return;
  for (std::size_t i = 0; i < recorded->size(); ++i) {
    const std::string_view rel = recorded->rel(i);
    if (!files.contains(rel) && patchlib::meets_path_rule(rel)) remove_part(rel);
  }
}

}  // namespace

void apply_update(std::string_view base, const patchlib::ManifestDoc& remote, const std::vector<std::string>& need,
                  const LogFn& log, const ProgressFn& progress, const FetchFn& fetch, const SleepFn& sleep,
                  int parallel) {
  const fs::path dir = install_dir();
  const InstallLock lock = lock_install_dir(dir);
  // Checked before any download: a local state that cannot be written would fail the run only
  // after everything was fetched, on every run.
  make_local_state_writable(dir);
  const patchlib::FileTable& files = manifest_files(remote);
  const std::string exe = launch_exe_of(remote);
  const OwnFiles own = own_files();
  const ListedFiles listed(dir, files);
  const patchlib::ManifestDoc previous = read_local_state(dir);
  const patchlib::FileTable* recorded = recorded_files(previous);
  const std::vector<std::string> dropped = dropped_on_disk(dir, listed, recorded, own);
  std::unordered_set<std::string> dropped_keys;
  for (const std::string& rel : dropped) dropped_keys.insert(name_key(rel));
  const IsDroppedFn is_dropped = [&dropped_keys](std::string_view rel) { return dropped_keys.contains(name_key(rel)); };

  // The entries of `need` in order, with their sizes and digests: `need` comes from the plan, so
  // each is listed with both.
  std::vector<patchlib::FileEntry> order;
  order.reserve(need.size());
  std::uint64_t total = 0;
  for (const std::string& rel : need) {
    const std::size_t at = files.find(rel);
    if (at == patchlib::FileTable::npos) throw patchlib::Error("'" + rel + "' is not listed by the release");
    order.push_back(files[at]);
    total += *order.back().size;
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const patchlib::FileEntry& a, const patchlib::FileEntry& b) { return *a.size < *b.size; });

  // The callbacks hear from one lane at a time. Each file counts towards `gdone` with the most
  // it has held so far, so the whole never goes back when a file starts again from byte 0.
  std::mutex report_mutex;
  std::uint64_t grand_done = 0;
  std::vector<std::uint64_t> counted(order.size(), 0);
  const auto count_towards = [&](std::size_t i, std::uint64_t done, std::uint64_t size) {
    const std::uint64_t now = std::min(std::max(counted[i], done), size);
    grand_done += now - counted[i];
    counted[i] = now;
  };
  const std::size_t n = order.size();
  std::vector<fs::path> fetched(n);

  const auto begin = [&](std::size_t i) {
    const std::lock_guard reporting(report_mutex);
    clear_the_way(dir, order[i].rel, is_dropped, log);
    refuse_what_is_in_the_way(dir, order[i].rel);
    log("下載 (" + std::to_string(i + 1) + "/" + std::to_string(n) + ") " + std::string(order[i].rel));
  };
  const auto download = [&](std::size_t i, StopSignal& stop) {
    const std::string rel(order[i].rel);
    const std::uint64_t size = *order[i].size;
    const std::string sha = patchlib::sha256_to_hex(*order[i].sha256);
    const std::string url = patchlib::file_url(base, rel);
    const fs::path dest = local_path(dir, rel);
    // The game and the updater need their execute permission before they take their names.
    const PlaceFn place = own.is_updater(rel) ? replace_updater : rel == exe ? replace_executable : replace_file;
    // One lane alone keeps the plain calls; side by side, each request and pause also ends
    // when another lane has failed.
    const FetchFn lane_fetch =
        parallel <= 1
            ? fetch
            : FetchFn([&](const HttpRequest& request, const ResponseStartFn& on_start, const BodyChunkFn& on_chunk) {
                if (stop.stopped()) throw TransferStopped();
                HttpRequest stoppable = request;
                stoppable.stop = &stop.flag();
                fetch(stoppable, on_start, on_chunk);
              });
    const SleepFn lane_sleep =
        parallel <= 1 ? sleep : SleepFn([&](std::chrono::duration<double> seconds) { stop.sleep(seconds); });
    download_file(
        url, dest, sha, size,
        [&](std::uint64_t done, std::uint64_t file_size) {
          const std::lock_guard reporting(report_mutex);
          count_towards(i, done, file_size);
          if (progress) progress(rel, done, file_size, grand_done, total);
        },
        lane_fetch, place, lane_sleep,
        DeltaSource{patchlib::chunk_index_url(base, sha), std::min(parallel, MAX_RANGES_IN_FLIGHT)});
    const std::lock_guard reporting(report_mutex);
    count_towards(i, size, size);  // the manifest size, not the bytes counted
    fetched[i] = dest;
  };
  run_in_lanes(n, parallel, begin, download);

  for (const std::string& rel : dropped) remove_dropped_file(dir, rel, log);  // those not removed on the way
  remove_leftover_parts(dir, listed, files, recorded);
  // The local state must never claim bytes that are not on the disk yet: the plan trusts a
  // recorded hash whenever the size matches, so a file lost in a power cut after the local
  // state was written would never be fetched again. Flushed once for all files, at the end.
  flush_files(fetched);
  write_local_state(dir, remote);
}

}  // namespace patcher
