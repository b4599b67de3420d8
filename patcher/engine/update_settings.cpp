// The settings of an update and the engine's steps started with them.
#include "patcher/engine/update_settings.hpp"

#include "patcher/engine/apply.hpp"
#include "patcher/engine/http.hpp"
#include "patcher/engine/retry.hpp"

namespace patcher {

UpdateSettings update_settings(const Config& cfg) {
  return UpdateSettings{cfg.base_url, cfg.release_keys, cfg.max_parallel_downloads};
}

UpdatePlan plan_update(const UpdateSettings& settings, const LogFn& log) {
  return plan_update(settings.base_url, settings.release_keys, log);
}

void apply_update(const UpdateSettings& settings, const patchlib::ManifestDoc& remote,
                  const std::vector<std::string>& need, const LogFn& log, const ProgressFn& progress) {
  apply_update(settings.base_url, remote, need, log, progress, http_fetch, sleep_for_real,
               settings.max_parallel_downloads);
}

}  // namespace patcher
