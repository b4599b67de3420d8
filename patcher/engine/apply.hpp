// Applying a release: fetch the needed files, remove dropped ones, record the local state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/http.hpp"
#include "patcher/engine/retry.hpp"
#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// Holding the install folder's lock throughout, and once it has checked that the local state
/// can be written: downloads every path of `need` from base + "/files/" + the encoded path,
/// smallest first (equal sizes in `need`'s order), logging "下載 ({i}/{n}) {rel}" and reporting
/// progress after each chunk (download_file continues what a ".part" holds); a dropped file, or a folder of nothing but
/// dropped files, that stands where a needed path goes is removed just before it ("移除舊檔 {rel}"). The updater
/// itself, when listed, takes its new place as place_file.hpp describes. Then it deletes the
/// other files of the previous local state that `remote` no longer lists ("移除舊檔 {rel}"; one
/// that cannot be deleted stays, silently; the updater's own files never go), every ".part" of
/// a file of either release, flushes the downloaded files to the storage device and only then
/// writes `remote` as the local state through a temporary file renamed into place. `remote` must come from plan_update;
/// `need` may be empty. Throws patchlib::Error "更新程式已在執行中。" when another updater holds the lock, the OS error
/// when the local state cannot be written (before any download); any error of a download ends the run at once, with no
/// other file removed and the local state unchanged.
/// Up to `parallel` downloads are in flight at once, started in that order (their log lines
/// too); the callbacks are called one at a time, from the lanes' threads, and `gdone` never
/// goes back. On the first failed download no other starts, those in flight are stopped (their
/// ".part" files kept) and that failure is raised. With `parallel` 1 everything runs on the
/// calling thread, one file after another.
void apply_update(std::string_view base, const patchlib::ManifestDoc& remote, const std::vector<std::string>& need,
                  const LogFn& log, const ProgressFn& progress, const FetchFn& fetch = http_fetch,
                  const SleepFn& sleep = sleep_for_real, int parallel = 1);

}  // namespace patcher
