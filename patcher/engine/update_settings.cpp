// The settings of an update and the engine's steps started with them.
#include "patcher/engine/update_settings.hpp"

#include <algorithm>

#include "patcher/engine/apply.hpp"
#include "patcher/engine/disk_space.hpp"
#include "patcher/engine/files_in_use.hpp"
#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/slow_floor.hpp"
#include "patcher/engine/transfer.hpp"

namespace patcher {

UpdateSettings update_settings(const Config& cfg) {
  return UpdateSettings{cfg.base_url, cfg.release_keys, cfg.max_parallel_downloads, cfg.max_download_rate};
}

UpdatePlan plan_update(const UpdateSettings& settings, const LogFn& log) {
  UpdatePlan plan = plan_update(settings.base_url, settings.release_keys, log);
  check_disk_space(install_dir(), plan);
  return plan;
}

int lanes_under_limit(int lanes, std::uint64_t bytes_per_second) {
  const std::uint64_t shares = bytes_per_second / (LANE_SHARE_OF_FLOOR * SLOW_FLOOR_BYTES_PER_SECOND);
  return static_cast<int>(std::clamp<std::uint64_t>(shares, 1, static_cast<std::uint64_t>(std::max(lanes, 1))));
}

void apply_update(const UpdateSettings& settings, const UpdatePlan& plan, const LogFn& log, const ProgressFn& progress,
                  PauseSwitch* pause) {
  const std::filesystem::path dir = install_dir();
  refuse_while_game_runs(dir, plan.remote);
  check_disk_space(dir, plan);  // again: a repair adds the damaged files to the plan
  Transport transport;
  std::optional<RateLimit> limit;
  int lanes = settings.max_parallel_downloads;
  if (settings.max_download_rate != 0) {
    limit.emplace(settings.max_download_rate * RATE_UNIT);
    transport = transport.limited_by(*limit);
    lanes = lanes_under_limit(lanes, settings.max_download_rate * RATE_UNIT);
  }
  if (pause != nullptr) transport = transport.paused_by(*pause);
  apply_update(settings.base_url, plan, log, progress, transport, lanes);
}

}  // namespace patcher
