// Window mode's steps on the UI thread, the queue poller and the last step after "done", written
// against the view interface so that they run the same over GTK, Win32 or a test's fake.
#include "patcher/window/run_window.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "patcher/engine/disk_space.hpp"
#include "patcher/engine/install.hpp"
#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/launch.hpp"
#include "patcher/window/window_model.hpp"
#include "patcher/window/worker.hpp"

namespace patcher {
namespace {

constexpr std::string_view FAILED_TITLE = "更新失敗";
constexpr std::string_view LAUNCH_FAILED_TITLE = "啟動失敗";
constexpr std::string_view FIRST_INSTALL_TITLE = "首次安裝";
constexpr std::string_view FIRST_INSTALL_TEXT =
    "尚未偵測到遊戲檔案。\n"
    "\n"
    "請在下一步選擇（或建立）遊戲安裝資料夾，\n"
    "更新程式會把遊戲下載到那裡。";
constexpr std::string_view CHOOSER_TITLE = "選擇遊戲安裝資料夾";
constexpr std::string_view NO_ROOM_TITLE = "磁碟空間不足";

/// Brings the view from what `before` showed to what `after` shows.
void draw(View& view, const WindowState& before, const WindowState& after) {
  if (before.animating && !after.animating) view.stop_animation();
  if (!before.determinate && after.determinate) view.switch_to_determinate();
  if (after.determinate && (!before.determinate || before.bar_value != after.bar_value))
    view.set_value(after.bar_value);
  if (before.status != after.status) view.set_status(after.status);
  if (before.detail != after.detail) view.set_detail(after.detail);
  if (pause_button_label(before) != pause_button_label(after)) view.set_button(pause_button_label(after));
}

/// The UI thread's side of a running window: the poller and `finish`. Lives on run_window's
/// stack for as long as the event loop that calls it.
struct Session {
  View& view;
  bool no_launch;
  const WindowDeps& deps;
  std::shared_ptr<MessageQueue> queue;
  std::shared_ptr<PauseSwitch> pause;
  WindowState state;

  void pump() {
    const WindowState before = state;
    while (takes_messages(state)) {
      std::optional<UiMessage> message = queue->try_pop();
      if (!message) break;
      state = patcher::apply(std::move(state), *message);
    }
    state = tick(std::move(state), deps.clock());
    draw(view, before, state);
    switch (state.next_action) {
      case NextAction::poll_again: view.schedule(POLL_MS, [this] { pump(); }); break;
      case NextAction::finish: view.schedule(FINISH_DELAY_MS, [this] { finish(); }); break;
      case NextAction::show_error:
        view.show_error(FAILED_TITLE, state.error);
        close();
        break;
    }
  }

  void press_button() {
    const WindowState before = state;
    state = press_pause_button(std::move(state), deps.clock());
    if (state.paused != before.paused) state.paused ? pause->pause() : pause->resume();
    draw(view, before, state);
  }

  void finish() {
    if (!no_launch) {
      // The front end's catch for the launch: the player sees why the game did not start.
      try {
        deps.launch_game(*state.remote);
      } catch (const std::exception& e) {
        view.show_error(LAUNCH_FAILED_TITLE, e.what());
      }
    }
    close();
  }

  void close() {
    state.phase = WindowPhase::closed;
    view.close();
  }
};

}  // namespace

std::filesystem::path normalise_install_dir(const std::filesystem::path& chosen) {
  std::filesystem::path dir = std::filesystem::absolute(chosen).lexically_normal();
  dir.make_preferred();
  return dir;
}

namespace {

/// run_window's steps; a failure that none of them handles escapes.
void run_steps(View& view, bool no_launch, const WindowDeps& deps) {
  Config cfg;
  // The front end's catch for the configuration: shown in a box rather than falling back.
  try {
    cfg = deps.load_config();
  } catch (const std::exception& e) {
    view.hide();
    view.show_error(FAILED_TITLE, e.what());
    view.close();
    return;
  }

  if (deps.is_fresh_install(cfg.values)) {
    view.hide();
    view.show_info(FIRST_INSTALL_TITLE, FIRST_INSTALL_TEXT);
    // A folder whose volume cannot hold the release is refused before anything is written
    // there, and the player chooses again.
    for (;;) {
      std::optional<std::filesystem::path> chosen = view.choose_folder(CHOOSER_TITLE);
      if (!chosen) {
        view.close();
        return;
      }
      deps.set_install_dir(normalise_install_dir(*chosen));
      const std::optional<std::string> refusal = deps.room_refusal(update_settings(cfg));
      if (!refusal) break;
      view.show_error(NO_ROOM_TITLE, *refusal);
    }
    // The chosen folder may be unwritable: the player is told so, and nothing else runs.
    try {
      deps.setup_install_dir(cfg.values);
    } catch (const std::exception& e) {
      view.show_error(FAILED_TITLE, std::string("無法寫入安裝資料夾：") + e.what());
      view.close();
      return;
    }
    view.show();
  }

  Session session{view,         no_launch, deps, std::make_shared<MessageQueue>(), std::make_shared<PauseSwitch>(),
                  WindowState{}};
  view.on_button([&session] { session.press_button(); });
  view.start_animation();
  deps.start_worker(session.queue, session.pause, update_settings(cfg));
  view.schedule(POLL_MS, [&session] { session.pump(); });
  view.run();
}

}  // namespace

void run_window(View& view, bool no_launch, const WindowDeps& deps) {
  // Once the window exists nothing falls back to console mode: a failure that escapes the steps
  // (a folder chooser that cannot open, a throw inside the event loop) is told in the box and
  // closes the window, as the worker's errors do, rather than running the update again unseen
  // as text while a worker may still be running. The view has cancelled its timers, so nothing
  // calls into the ended session while the box shows.
  try {
    run_steps(view, no_launch, deps);
  } catch (const std::exception& e) {
    view.stop_animation();
    view.show_error(FAILED_TITLE, e.what());
    view.close();
  }
}

WindowDeps engine_window_deps(bool verify) {
  WindowDeps deps;
  deps.load_config = [] { return load_config(); };
  deps.is_fresh_install = [](const patchlib::JsonObject& cfg) { return is_fresh_install(cfg); };
  deps.set_install_dir = [](const std::filesystem::path& dir) { detail::INSTALL_DIR = dir; };
  deps.setup_install_dir = [](const patchlib::JsonObject& cfg) { setup_install_dir(cfg); };
  deps.room_refusal = [](const UpdateSettings& settings) -> std::optional<std::string> {
    // The release is fetched once more by the worker: a first installation's one extra request.
    try {
      plan_update(settings, [](std::string_view) {});
    } catch (const NoRoom& refusal) {
      return refusal.what();
    } catch (const std::exception&) {
      // The worker plans again and shows why it failed, as on any run.
    }
    return std::nullopt;
  };
  deps.start_worker = [verify](std::shared_ptr<MessageQueue> queue, std::shared_ptr<PauseSwitch> pause,
                               const UpdateSettings& settings) {
    // Detached: closing the window ends the program even while a download runs (or is paused).
    // The thread owns its share of the queue and of the switch, so pushes after the window
    // closed are still safe.
    std::thread([queue, settings, engine = engine_calls(verify, std::move(pause))] {
      worker(settings, *queue, engine);
    }).detach();
  };
  deps.launch_game = [](const patchlib::ManifestDoc& remote) { launch_game(remote); };
  deps.clock = [] { return ModelTime(std::chrono::steady_clock::now().time_since_epoch()); };
  return deps;
}

}  // namespace patcher
