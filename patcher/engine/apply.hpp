// Applying a release: fetch the needed files, remove dropped ones, record the local state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/http.hpp"
#include "patchlib/json.hpp"

namespace patcher {

/// Holding the install folder's lock throughout: downloads every path of `need` from
/// base + "/files/" + the encoded path, smallest first (equal sizes in `need`'s order), logging
/// "下載 ({i}/{n}) {rel}" and reporting progress after each chunk; then deletes the files of the
/// previous local state that `remote` no longer lists ("移除舊檔 {rel}"; one that cannot be
/// deleted stays, silently); then writes `remote` as the local state through a temporary file
/// renamed into place. `remote` must come from plan_update.
/// Throws patchlib::Error "更新程式已在執行中。" when another updater holds the lock; any error of
/// a download ends the run at once, with nothing removed and the local state unchanged.
void apply_update(std::string_view base, const patchlib::Json& remote, const std::vector<std::string>& need,
                  const LogFn& log, const ProgressFn& progress, const FetchFn& fetch = http_fetch);

}  // namespace patcher
