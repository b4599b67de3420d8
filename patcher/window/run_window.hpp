// Window mode's steps on the UI thread, over any view: configuration, first installation,
// the worker, the poller and the last step after "done".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "patcher/engine/config.hpp"
#include "patcher/engine/pause_switch.hpp"
#include "patcher/engine/update_settings.hpp"
#include "patcher/window/message_queue.hpp"
#include "patcher/window/view.hpp"
#include "patcher/window/window_model.hpp"
#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// The engine and thread calls of window mode; tests put fakes in their place.
struct WindowDeps {
  std::function<Config()> load_config;
  std::function<bool(const patchlib::JsonObject& cfg)> is_fresh_install;
  std::function<void(const std::filesystem::path& dir)> set_install_dir;
  std::function<void(const patchlib::JsonObject& cfg)> setup_install_dir;
  /// Why the install folder's volume cannot hold the release of `settings` (the NoRoom message);
  /// none when it can, or when the release cannot be read now (the worker then says why).
  std::function<std::optional<std::string>(const UpdateSettings& settings)> room_refusal;
  /// Starts `worker` for the configuration's update settings on a background thread that does
  /// not hold the process, its downloads paused and resumed by `pause`.
  std::function<void(std::shared_ptr<MessageQueue> queue, std::shared_ptr<PauseSwitch> pause,
                     const UpdateSettings& settings)>
      start_worker;
  std::function<void(const patchlib::ManifestDoc& remote)> launch_game;
  /// The window's clock, for the rate and the time left.
  std::function<ModelTime()> clock;
};

/// The real engine, `detail::INSTALL_DIR`, a detached worker thread and the steady clock; with `verify` the worker
/// hashes the installed files before it updates.
WindowDeps engine_window_deps(bool verify = false);

/// Runs window mode in `view` until the window closes. Every failure ends in a box: the
/// launch's in "啟動失敗", any other in "更新失敗"; then the window closes.
void run_window(View& view, bool no_launch, const WindowDeps& deps);

/// The chosen install folder as `detail::INSTALL_DIR` holds it: absolute, "." and ".." resolved,
/// redundant separators dropped, the platform's separators.
std::filesystem::path normalise_install_dir(const std::filesystem::path& chosen);

}  // namespace patcher
