// The body of window mode's background worker: runs the plan and the update, and reports
// everything as UI messages.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/engine/apply.hpp"
#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/record_release.hpp"
#include "patcher/window/message_queue.hpp"
#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// The engine calls the worker makes; tests put fakes in their place.
struct WorkerEngine {
  std::function<UpdatePlan(std::string_view base, const LogFn& log)> plan =
      [](std::string_view base, const LogFn& log) { return plan_update(base, log); };
  std::function<void(std::string_view base, const patchlib::ManifestDoc& remote, const std::vector<std::string>& need,
                     const LogFn& log, const ProgressFn& progress)>
      apply = [](std::string_view base, const patchlib::ManifestDoc& remote, const std::vector<std::string>& need,
                 const LogFn& log, const ProgressFn& progress) { apply_update(base, remote, need, log, progress); };
  /// Hashes the installed files and adds the damaged ones to the plan (verify_installed); left
  /// empty, the run does not verify.
  std::function<std::vector<std::string>(UpdatePlan& plan, const LogFn& log, const ProgressFn& progress)> verify =
      nullptr;
  /// Records a signed release that needs nothing applied (record_release).
  std::function<void(const UpdatePlan& plan)> record = record_release;
};

/// Plans (and verifies, when `engine.verify` is set) and applies the update under `base`, or
/// with nothing to apply records the release, pushing ("status", …) for the fixed steps, each
/// log line and each damaged file ("檔案損壞：{rel}"), ("progress", gdone, gtotal, rel) for each
/// chunk hashed (marked `verifying`) or downloaded, then ("done", remote); or ("error",
/// message) as soon as anything throws. Never throws.
void worker(const std::string& base, MessageQueue& queue, const WorkerEngine& engine = {});

}  // namespace patcher
