// The settings of an update and the engine's steps started with them.
#include "patcher/engine/update_settings.hpp"

#include "patcher/engine/apply.hpp"
#include "patcher/engine/disk_space.hpp"
#include "patcher/engine/files_in_use.hpp"
#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/transfer.hpp"

namespace patcher {

UpdateSettings update_settings(const Config& cfg) {
  return UpdateSettings{cfg.base_url, cfg.release_keys, cfg.max_parallel_downloads};
}

UpdatePlan plan_update(const UpdateSettings& settings, const LogFn& log) {
  UpdatePlan plan = plan_update(settings.base_url, settings.release_keys, log);
  check_disk_space(install_dir(), plan);
  return plan;
}

void apply_update(const UpdateSettings& settings, const UpdatePlan& plan, const LogFn& log,
                  const ProgressFn& progress) {
  const std::filesystem::path dir = install_dir();
  refuse_while_game_runs(dir, plan.remote);
  check_disk_space(dir, plan);  // again: a repair adds the damaged files to the plan
  try {
    apply_update(settings.base_url, plan, log, progress, Transport(), settings.max_parallel_downloads);
  } catch (const std::exception& failure) {
    // Something else filled the volume meanwhile: the cut ".part" is gone, and the player is
    // told what the rest needs, as before the start.
    if (is_disk_full(failure)) throw no_room(dir, plan);
    throw;
  }
}

}  // namespace patcher
