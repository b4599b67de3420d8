// Finding the game's executable in the install folder.
#include "patcher/engine/launch.hpp"

#include <system_error>

#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/place_file.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patchlib/error.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/path_rule.hpp"

namespace patcher {

void launch_game(const patchlib::ManifestDoc& remote) {
  const std::string exe = launch_exe_of(remote);
  const std::filesystem::path dir = install_dir();
  // plan_update has checked launch_exe against the path rule; this guards other callers.
  const std::filesystem::path full = patchlib::meets_path_rule(exe) ? local_path(dir, exe) : std::filesystem::path();
  std::error_code ec;
  if (full.empty() || !std::filesystem::exists(patchlib::long_path(full), ec))
    throw patchlib::Error("找不到遊戲主程式：" + exe);
  // Before every start, not only after a download: a release may name an installed file anew.
  make_owner_executable(full);
  launch_process(full, dir);
}

}  // namespace patcher
