// What an update runs with, taken once from the configuration, and the engine's two steps as a
// front end starts them with it: no front end passes the release keys or the parallel downloads
// on its own, so none can leave the signature check out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/config.hpp"
#include "patcher/engine/pause_switch.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/release_check.hpp"
#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// The members of the configuration that an update uses. No member has a default, so a settings
/// value made by hand names its release keys (the compiler warns about one left out).
struct UpdateSettings {
  /// Where the release is published (Config::base_url).
  std::string base_url;
  /// The keys a release must be signed by; empty: releases are not checked.
  ReleaseKeys release_keys;
  /// How many downloads may be in flight at once.
  int max_parallel_downloads;
  /// The bandwidth limit over all downloads together, in KiB/s; 0: none.
  std::uint64_t max_download_rate;
};

/// Under a bandwidth limit each download in flight should get this many times the slow floor
/// (SLOW_FLOOR_BYTES_PER_SECOND), or a low limit shared by many would make every one of them
/// fail as too slow.
inline constexpr std::uint64_t LANE_SHARE_OF_FLOOR = 8;

/// How many of `lanes` downloads run side by side under a limit of `bytes_per_second`: as many as
/// get LANE_SHARE_OF_FLOOR times the floor each, at least 1.
int lanes_under_limit(int lanes, std::uint64_t bytes_per_second);

/// The settings of the loaded configuration `cfg`.
UpdateSettings update_settings(const Config& cfg);

/// plan_update of the settings' release, checked against their release keys, over HTTPS, and
/// check_disk_space of the plan in the install folder (NoRoom), in every mode.
UpdatePlan plan_update(const UpdateSettings& settings, const LogFn& log);

/// apply_update of the plan from the settings' release with up to their parallel downloads
/// (lanes_under_limit of them under a limit) under their bandwidth limit, over HTTPS and with real
/// waits between attempts; paused and resumed by `pause` when given. Before anything is
/// downloaded, refuses to start while the game runs (refuse_while_game_runs) and checks the disk
/// space again; a write that finds the volume full all the same is reported as no_room, in the
/// words of the check.
void apply_update(const UpdateSettings& settings, const UpdatePlan& plan, const LogFn& log, const ProgressFn& progress,
                  PauseSwitch* pause = nullptr);

}  // namespace patcher
