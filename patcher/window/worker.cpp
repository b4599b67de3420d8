// Worker: the engine's run on the background thread; it only ever talks to the queue.
#include "patcher/window/worker.hpp"

#include <exception>

#include "patcher/engine/step_texts.hpp"
#include "patcher/engine/verify.hpp"

namespace patcher {

// The first function binds the engine's real calls, and the second runs them in a fixed order:
// plan, optional verify, then apply or record. Results travel as messages pushed to the queue, and
// the callbacks given to the engine turn its log lines and progress into such messages too. The
// done message is pushed last, so an exception at any earlier step sends an error instead of it.
WorkerEngine engine_calls(bool verify, std::shared_ptr<PauseSwitch> pause) {
  WorkerEngine engine;
  engine.plan = [](const UpdateSettings& settings, const LogFn& log) { return plan_update(settings, log); };
  // The shared pointer is captured by value, so the switch lives as long as any copy of this
  // function; with no switch, get() passes null.
  engine.apply = [pause](const UpdateSettings& settings, const UpdatePlan& plan, const LogFn& log,
                         const ProgressFn& progress) { apply_update(settings, plan, log, progress, pause.get()); };
  engine.record = record_release;
  if (verify) engine.verify = verify_installed;
  return engine;
}

void worker(const UpdateSettings& settings, MessageQueue& queue, const WorkerEngine& engine) {
  // The top of the worker thread: every failure becomes the "error" message the window shows.
  try {
    const LogFn log = [&queue](std::string_view line) { queue.push(status_message(std::string(line))); };
    queue.push(status_message(std::string(CHECKING_FOR_RELEASE)));
    UpdatePlan plan = engine.plan(settings, log);
    if (engine.verify) {
      const ProgressFn hashing = [&queue](std::string_view rel, std::uint64_t, std::uint64_t, std::uint64_t gdone,
                                          std::uint64_t gtotal) {
        queue.push(progress_message(gdone, gtotal, std::string(rel), /*verifying=*/true));
      };
      // Verify may add files to plan.need, so it has to run before the count and the choice below
      // read the plan.
      for (const std::string& rel : engine.verify(plan, log, hashing)) log(damaged_file_line(rel));
    }
    if (!plan.need.empty()) {
      queue.push(status_message("需下載 " + std::to_string(plan.need.size()) + " 個檔案…"));
      queue.push(plan_message(plan.total));
    }
    // Tested apart from plan.need, since a release that only removes files has nothing to download
    // but still needs applying.
    if (needs_apply(plan)) {
      const ProgressFn progress = [&queue](std::string_view rel, std::uint64_t, std::uint64_t, std::uint64_t gdone,
                                           std::uint64_t gtotal) {
        queue.push(progress_message(gdone, gtotal, std::string(rel)));
      };
      engine.apply(settings, plan, log, progress);
    } else if (engine.record) {
      engine.record(plan);
    }
    queue.push(status_message("已是最新版本，準備啟動…"));
    // The manifest is moved out of the plan, so nothing may read plan.remote after this.
    queue.push(done_message(std::move(plan.remote)));
  } catch (const std::exception& e) {
    queue.push(error_message(e.what()));
  }
}

}  // namespace patcher
