// Recording a signed release that needs no download.
#include "patcher/engine/record_release.hpp"

#include <filesystem>

#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/install_lock.hpp"
#include "patcher/engine/local_state.hpp"

namespace patcher {

void record_release(const UpdatePlan& plan) {
  // Without this, a host that served release 7 with release 5's files to a player still on 5
  // could later serve 6 again and have it installed: the local state would still say 5.
  if (needs_apply(plan) || !plan.record_needed) return;
  const std::filesystem::path dir = install_dir();
  const InstallLock lock = lock_install_dir(dir);
  make_local_state_writable(dir);
  write_local_state(dir, plan.remote);
}

}  // namespace patcher
