// The body of window mode's background worker: runs the plan and the update, and reports
// everything as UI messages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/pause_switch.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/record_release.hpp"
#include "patcher/engine/update_settings.hpp"
#include "patcher/window/message_queue.hpp"
#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// The engine calls the worker makes; engine_calls gives the real ones, tests put fakes in their
/// place.
struct WorkerEngine {
  std::function<UpdatePlan(const UpdateSettings& settings, const LogFn& log)> plan;
  std::function<void(const UpdateSettings& settings, const UpdatePlan& plan, const LogFn& log,
                     const ProgressFn& progress)>
      apply;
  /// Hashes the installed files and adds the damaged ones to the plan (verify_installed); left
  /// empty, the run does not verify.
  std::function<std::vector<std::string>(UpdatePlan& plan, const LogFn& log, const ProgressFn& progress)> verify =
      nullptr;
  /// Records a signed release that needs nothing applied (record_release); left empty, nothing
  /// is recorded.
  std::function<void(const UpdatePlan& plan)> record = nullptr;
};

/// The engine's own calls: plan_update and apply_update with the settings (paused and resumed by
/// `pause`, which may be null), and with `verify` verify_installed.
WorkerEngine engine_calls(bool verify, std::shared_ptr<PauseSwitch> pause = nullptr);

/// Plans (and verifies, when `engine.verify` is set) and applies the update that `settings`
/// describe, or with nothing to apply records the release (`engine.record`), pushing ("status", …) for the fixed steps,
/// each log line and each damaged file
/// ("檔案損壞：{rel}"), ("plan", bytes to download) before any download, ("progress", gdone, gtotal, rel) for each
/// chunk hashed (marked `verifying`) or downloaded, then ("done", remote); or ("error", message) as soon as anything
/// throws. Never throws.
void worker(const UpdateSettings& settings, MessageQueue& queue, const WorkerEngine& engine);

}  // namespace patcher
