// Repair: hashing the installed files that a plan takes as current, so damaged ones are fetched again.
#pragma once

#include <string>
#include <vector>

#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/plan.hpp"

namespace patcher {

/// Hashes, on every core, each file of `plan.remote` that `plan` does not already need (so
/// present, of the listed size and recorded in the local state with the release's sha256), and
/// adds every one whose bytes differ from the release's sha256, or that is gone by then, to
/// `plan.need` (keeping the manifest's order) and its size to `plan.total`.
/// Logs "校驗 {n} 個檔案…" first. Calls `progress` (one call at a time, from any of the hashing
/// threads) with a file being hashed, its bytes hashed so far, its size, the bytes hashed of all
/// and the bytes to hash in all: after each MiB hashed and once at the end; not at all when
/// there is nothing to hash. Returns the damaged paths, in the manifest's order.
/// Throws patchlib::Error with the OS reason when a file cannot be read.
std::vector<std::string> verify_installed(UpdatePlan& plan, const LogFn& log, const ProgressFn& progress);

}  // namespace patcher
