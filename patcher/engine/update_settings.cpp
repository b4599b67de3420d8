// The settings of an update and the engine's steps started with them.
#include "patcher/engine/update_settings.hpp"

#include "patcher/engine/apply.hpp"
#include "patcher/engine/transfer.hpp"

namespace patcher {

UpdateSettings update_settings(const Config& cfg) {
  return UpdateSettings{cfg.base_url, cfg.release_keys, cfg.max_parallel_downloads, cfg.max_download_rate};
}

UpdatePlan plan_update(const UpdateSettings& settings, const LogFn& log) {
  return plan_update(settings.base_url, settings.release_keys, log);
}

void apply_update(const UpdateSettings& settings, const UpdatePlan& plan, const LogFn& log, const ProgressFn& progress,
                  PauseSwitch* pause) {
  Transport transport;
  std::optional<RateLimit> limit;
  if (settings.max_download_rate != 0) {
    limit.emplace(settings.max_download_rate * RATE_UNIT);
    transport = transport.limited_by(*limit);
  }
  if (pause != nullptr) transport = transport.paused_by(*pause);
  apply_update(settings.base_url, plan, log, progress, transport, settings.max_parallel_downloads);
}

}  // namespace patcher
