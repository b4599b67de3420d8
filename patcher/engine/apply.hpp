// Applying a release: fetch the needed files, remove dropped ones, record the local state.
#pragma once

#include <string_view>

#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/transfer.hpp"

namespace patcher {

/// Applies `plan` (from plan_update, and verify_installed when repairing) to the install folder
/// under `base`, holding the folder's lock throughout:
/// 1. checks that the local state can be written, before any download;
/// 2. downloads every path of `plan.need` (transfer_files, which takes the URLs from the
///    release's layout), smallest first (equal sizes in `need`'s order), logging
///    "下載 ({i}/{n}) {rel}" as each starts and reporting progress after each chunk; a dropped
///    file, or a folder of nothing but dropped files, that stands where a needed path goes is
///    removed just before it ("移除舊檔 {rel}"). The updater itself, when listed, takes its new
///    place as place_file.hpp describes; the game's executable is made runnable;
/// 3. deletes the files of `plan.dropped` still there ("移除舊檔 {rel}"; one that cannot be
///    deleted stays, silently; the plan never lists the updater's own files), and every ".part"
///    of a file of either release;
/// 4. flushes the downloaded files to the storage device, and only then
/// 5. writes `plan.remote` as the local state, through a temporary file renamed into place.
/// Up to `parallel` downloads are in flight at once, started in that order (their log lines
/// too); the callbacks are called one at a time, from the lanes' threads, and `gdone` never
/// goes back. With `parallel` 1 everything runs on the calling thread, one file after another.
/// Every request and pause goes through `transport`.
/// Throws patchlib::Error "更新程式已在執行中。" when another updater holds the lock, the OS
/// error when the local state cannot be written (before any download). On the first failed
/// download no other starts, those in flight are stopped (their ".part" files kept) and that
/// failure is raised, with no file removed but those in the way and the local state unchanged;
/// one that found the volume full (is_disk_full) is raised as no_room of what is still to be
/// written, the files placed by then no longer counted.
void apply_update(std::string_view base, const UpdatePlan& plan, const LogFn& log, const ProgressFn& progress,
                  const Transport& transport = {}, int parallel = 1);

}  // namespace patcher
