// Applying a planned release to the install folder, step by step.
#include "patcher/engine/apply.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "patcher/engine/disk_space.hpp"
#include "patcher/engine/files_in_use.hpp"
#include "patcher/engine/flush_files.hpp"
#include "patcher/engine/in_the_way.hpp"
#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/install_journal.hpp"
#include "patcher/engine/install_lock.hpp"
#include "patcher/engine/leftovers.hpp"
#include "patcher/engine/local_state.hpp"
#include "patcher/engine/own_files.hpp"
#include "patcher/engine/place_file.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patchlib/error.hpp"
#include "patchlib/long_path.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

// The files of `plan.need` with their sizes and digests (the plan lists each with both),
// smallest first, equal sizes in `need`'s order, each with the way it takes its place: the
// game and the updater need their execute permission before they take their names, and a file
// another program holds is waited for a little.
std::vector<ReleaseFile> download_order(const fs::path& dir, const UpdatePlan& plan) {
  const patchlib::FileTable& files = plan.remote.files;
  const std::string exe = launch_exe_of(plan.remote);
  const OwnFiles own = own_files();
  std::vector<ReleaseFile> order;
  order.reserve(plan.need.size());
  for (const std::string& rel : plan.need) {
    const std::size_t at = files.find(rel);
    if (at == patchlib::FileTable::npos) throw patchlib::Error("'" + rel + "' is not listed by the release");
    const PlaceFn place = own.is_updater(rel) ? replace_updater : rel == exe ? replace_executable : replace_file;
    order.push_back({rel, *files[at].sha256, *files[at].size, local_path(dir, rel), wait_while_held(place, rel)});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const ReleaseFile& a, const ReleaseFile& b) { return a.size < b.size; });
  return order;
}

// Removes the ".part" of each file of `order` that the journal says holds the bytes of another
// digest. A ".part" it says nothing of (an older updater's) is continued as before: verification
// still stands behind it.
void discard_parts_of_other_bytes(const std::vector<ReleaseFile>& order,
                                  const std::unordered_map<std::string, patchlib::Sha256Digest>& parts) {
  if (parts.empty()) return;
  for (const ReleaseFile& file : order) {
    const auto it = parts.find(file.rel);
    if (it == parts.end() || it->second == file.sha256) continue;
    fs::path part = file.dest;
    part += ".part";
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(patchlib::long_path(part), ec)))
      fs::remove(patchlib::long_path(part), ec);
  }
}

// `plan` less the files of `order` already `placed`.
UpdatePlan left_to_write(const UpdatePlan& plan, const std::vector<ReleaseFile>& order,
                         const std::vector<char>& placed) {
  UpdatePlan rest = plan;
  rest.need.clear();
  rest.total = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (placed[i]) continue;
    rest.need.push_back(order[i].rel);
    rest.total += order[i].size;
  }
  return rest;
}

}  // namespace

void apply_update(std::string_view base, const UpdatePlan& plan, const LogFn& log, const ProgressFn& progress,
                  const Transport& transport, int parallel) {
  const fs::path dir = install_dir();
  const InstallLock lock = lock_install_dir(dir);
  // Checked before any download: a local state that cannot be written would fail the run only
  // after everything was fetched, on every run.
  make_local_state_writable(dir);

  std::vector<ReleaseFile> order = download_order(dir, plan);
  // A ".part" that an earlier run filled with other bytes than this release's would only be
  // continued into a file that fails verification.
  discard_parts_of_other_bytes(order, read_install_journal(dir).parts);
  // Each file recorded once in place, so that a run cut short fetches it again only if it must.
  InstallJournal journal(dir);
  // Each lane marks only its own files; read once every lane has ended.
  std::vector<char> placed(order.size(), 0);
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i].place = [&journal, &file = order[i], &in_place = placed[i], place = std::move(order[i].place)](
                         const fs::path& part, const fs::path& dest, const Transport& lane) {
      place(part, dest, lane);
      journal.placed(file.rel, file.sha256, file.size, dest);
      in_place = 1;
    };
  const DroppedFiles dropped(plan.dropped);
  // Files begin one at a time, so the folders seen by the checks are shared without a lock.
  KnownFolders known;
  const auto begin = [&](std::size_t i) {
    clear_the_way(dir, order[i].rel, dropped, log, &known);
    refuse_what_is_in_the_way(dir, order[i].rel, &known);
    log("下載 (" + std::to_string(i + 1) + "/" + std::to_string(order.size()) + ") " + order[i].rel);
    journal.begun(order[i].rel, order[i].sha256, order[i].size);
  };
  try {
    transfer_files({std::string(base), names_objects_by_sha256(plan.remote)}, order, begin, progress, transport,
                   parallel);
    journal.close();

    remove_dropped(dir, plan.dropped, log);  // those not removed on the way
    remove_leftover_parts(dir, plan.remote.files);
    // The local state must never claim bytes that are not on the disk yet: the plan trusts a
    // recorded hash whenever the size matches, so a file lost in a power cut after the local
    // state was written would never be fetched again. The journal flushed the files it recorded,
    // beside the downloads; the rest are flushed now, at once.
    const std::set<fs::path> flushed(journal.flushed().begin(), journal.flushed().end());
    std::vector<fs::path> fetched;
    for (const ReleaseFile& file : order)
      if (!flushed.contains(file.dest)) fetched.push_back(file.dest);
    flush_files(fetched);
    write_local_state(dir, plan.remote);
  } catch (const std::exception& failure) {
    // Something else filled the volume meanwhile: the cut ".part" is gone, and the player is
    // told what the rest still needs, as before the start.
    if (is_disk_full(failure)) throw no_room(dir, left_to_write(plan, order, placed));
    throw;
  }
}

}  // namespace patcher
