// Window mode over a fake view with a virtual clock: every call the view receives, in order,
// for scripted message sequences and first-installation choices.
#include "patcher/window/run_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "patcher/window/window_model.hpp"
#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"
#include "test_support/manifests.hpp"

namespace patcher {
namespace {

/// Records each call as one line; timers fire in virtual time, with no display.
class FakeView final : public View {
 public:
  std::vector<std::string> calls;
  std::vector<std::optional<std::filesystem::path>> folders;  // what the chooser returns, in turn; the last again
  std::function<void(int tick)> before_tick;                  // runs before each timer fires
  const char* failing_call = nullptr;                         // the first call whose line starts so throws
  const char* failure = "";                                   // with this message
  // Virtual milliseconds. Only `run` moves it, by jumping to the due time of the timer it is about
  // to fire, so no real waiting takes place.
  int now = 0;
  std::function<void()> press;  // what the button does

  void set_status(std::string_view text) override { log("status " + std::string(text)); }
  void set_detail(std::string_view text) override { log("detail " + std::string(text)); }
  void set_button(std::string_view label) override {
    // Hiding gets a line of its own, so an expected list can tell it from a button with a label.
    log(label.empty() ? "button hidden" : "button " + std::string(label));
  }
  // Leaves no line in `calls`; the handler is kept so that `run_script` can press the button by
  // calling it.
  void on_button(std::function<void()> on_press) override { press = std::move(on_press); }
  void start_animation() override { log("start"); }
  void stop_animation() override { log("stop"); }
  void switch_to_determinate() override { log("determinate"); }
  void set_value(double value) override {
    // `std::to_string` gives six decimals: 12.5 becomes "12.500000", then "12.5". For 100 the
    // erasing stops at the point, leaving "100.", which is why the point goes in a separate step
    // and the zeros of 100 itself stay.
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    log("value " + text);
  }
  void show_info(std::string_view title, std::string_view text) override {
    log("info " + std::string(title) + "|" + std::string(text));
  }
  void show_error(std::string_view title, std::string_view text) override {
    log("error " + std::string(title) + "|" + std::string(text));
  }
  std::optional<std::filesystem::path> choose_folder(std::string_view title) override {
    log("choose " + std::string(title));
    // No folders at all means a cancelled chooser; the check also keeps `folders.size() - 1` below
    // from wrapping round.
    if (folders.empty()) return std::nullopt;
    // The index stops at the last entry: with a single folder, a second and a third opening return
    // that same folder.
    return folders[std::min(chosen_++, folders.size() - 1)];
  }
  void schedule(int ms, std::function<void()> call) override {
    log("schedule " + std::to_string(ms));
    // While a timer's call runs, `now` is that timer's due time, so delays add up: a poll at 80
    // that schedules 300 gives a timer due at 380.
    pending_.push_back({now + ms, seq_++, std::move(call)});
  }
  void show() override { log("show"); }
  void hide() override { log("hide"); }
  void close() override {
    // The flag takes effect when `run` next tests it: the call in progress finishes, and timers
    // still pending never fire.
    log("close");
    closed_ = true;
  }
  void run() override {
    // Ends when the window is closed or when nothing is scheduled any more. `tick` counts the
    // timers fired, whatever they are for, so the timer after "done" has a tick too.
    for (int tick = 0; !closed_ && !pending_.empty(); ++tick) {
      // Turns endless polling into a test failure instead of a hang. A fatal assertion returns
      // from the function, which works here because `run` returns void.
      ASSERT_LT(tick, 1000) << "the window never closed";
      // The earliest due time goes first; timers due at the same millisecond fire in the order
      // they were scheduled, by `seq`.
      auto next = std::min_element(pending_.begin(), pending_.end(), [](const Timer& a, const Timer& b) {
        return std::tie(a.due, a.seq) < std::tie(b.due, b.seq);
      });
      // Taken out of the list before it is called: the call may schedule another timer, and that
      // `push_back` can reallocate the vector and leave `next` dangling.
      Timer timer = std::move(*next);
      pending_.erase(next);
      now = timer.due;
      // Runs once `now` has moved but before the timer's call, so messages pushed here are already
      // queued when a poll runs.
      if (before_tick) before_tick(tick);
      try {
        timer.call();
      } catch (...) {
        pending_.clear();  // as the real views do: the loop ends with nothing left scheduled
        throw;
      }
    }
  }

  void log(std::string line) {
    // Decided before `line` is moved away. The match is on the start of the line, so "status"
    // fails the first status call whatever its text.
    const bool fails = failing_call != nullptr && line.starts_with(failing_call);
    // Recorded before the throw, so the failing call itself still appears in the transcript.
    calls.push_back(std::move(line));
    if (fails) {
      // Cleared so that just one call fails; the calls that handle the failure then go through,
      // even if their lines start the same way.
      failing_call = nullptr;
      throw patchlib::Error(failure);
    }
  }

 private:
  struct Timer {
    int due;
    int seq;
    std::function<void()> call;
  };
  std::vector<Timer> pending_;
  std::size_t chosen_ = 0;
  int seq_ = 0;
  bool closed_ = false;
};

// Sent in the "done" messages and compared again in `launch_game`, which shows that the manifest
// travels from the worker's message to the launch.
const patchlib::ManifestDoc REMOTE = test_support::manifest_doc_of(patchlib::JsonObject{{"launch_exe", "KUV.exe"}});
constexpr const char* FIRST_INSTALL =
    "info 首次安裝|尚未偵測到遊戲檔案。\n\n請在下一步選擇（或建立）遊戲安裝資料夾，\n更新程式會把遊戲下載到那裡。";

// One scenario; a case names only what differs from the defaults, which describe an existing
// installation that is up to date at the first poll. Designated initialisers must follow the order
// of the fields, so a new field's place matters to the cases.
struct Script {
  // The JSON value ends in a slash and the second value does not. `is_fresh_install` checks the
  // first form, while the "room" and "worker" lines show the second, so mixing them up would fail
  // a test.
  std::function<Config()> load_config = [] { return Config{{{"base_url", "https://h/c/"}}, "https://h/c", {}}; };
  bool fresh = false;
  // Nothing by default, which the fake chooser returns as a cancel.
  std::optional<std::filesystem::path> folder = std::nullopt;
  /// What the chooser returns when it opens again.
  std::vector<std::optional<std::filesystem::path>> chosen_again = {};
  // Runs after the "setup" line is logged; a case makes it throw to play a folder that cannot be
  // written.
  std::function<void()> setup = [] {};
  /// What room_refusal answers for each folder chosen, in turn; none past the end.
  std::vector<std::optional<std::string>> refusals = {};
  /// Batch i reaches the queue just before the i-th timer fires.
  std::vector<std::vector<UiMessage>> batches = {{done_message(REMOTE)}};
  bool no_launch = false;
  std::function<void()> launch = [] {};
  // Goes to `FakeView::failing_call`, so it is the start of a transcript line, not necessarily a
  // method name.
  const char* failing_view_call = nullptr;
  const char* view_failure = "";
  /// Before the timers of these ticks fire (after their batch), the player presses the button.
  std::vector<int> presses = {};
};

// Runs `run_window` once with a fresh fake view and returns the transcript. There is no worker
// thread: `start_worker` only keeps the queue and the switch, and `before_tick` plays the worker
// and the player on the same thread, so the result is the same on each run.
std::vector<std::string> run_script(const Script& script) {
  FakeView view;
  view.folders = {script.folder};
  view.folders.insert(view.folders.end(), script.chosen_again.begin(), script.chosen_again.end());
  std::size_t refusals_given = 0;
  view.failing_call = script.failing_view_call;
  view.failure = script.view_failure;
  // Both stay null until `start_worker` hands them over, as in the cases that end before a worker
  // starts.
  std::shared_ptr<MessageQueue> queue;
  std::shared_ptr<PauseSwitch> pause;
  WindowDeps deps;
  view.before_tick = [&](int tick) {
    // Ticks past the last batch push nothing, so a script needs no empty batches at its end.
    if (queue && tick < static_cast<int>(script.batches.size()))
      for (const UiMessage& m : script.batches[tick]) queue->push(m);
    // A press needs a started worker, because the line after it reads `pause`. It comes after the
    // batch is queued but before the timer's call, so the window reacts to the press first and
    // takes the messages afterwards.
    if (std::find(script.presses.begin(), script.presses.end(), tick) != script.presses.end()) {
      view.log("press @" + std::to_string(view.now));
      view.press();
      // Reads the switch that the worker was given, right after the press, to show that the button
      // changed it and not just the label.
      view.log(std::string("switch ") + (pause->paused() ? "paused" : "running"));
    }
  };
  // The same virtual time as the timers, in seconds: 380 ms reads as 0.38. The division by 1000.0
  // keeps the fraction.
  deps.clock = [&view] { return ModelTime(view.now / 1000.0); };
  deps.load_config = script.load_config;
  deps.is_fresh_install = [&](const patchlib::JsonObject& cfg) {
    EXPECT_EQ("https://h/c/", cfg.at("base_url"));
    return script.fresh;
  };
  deps.set_install_dir = [&](const std::filesystem::path& dir) {
    view.log("install_dir " + patchlib::path_to_utf8(dir));
  };
  deps.setup_install_dir = [&](const patchlib::JsonObject&) {
    view.log("setup");
    script.setup();
  };
  deps.room_refusal = [&](const UpdateSettings& settings) -> std::optional<std::string> {
    view.log("room " + settings.base_url);
    // Each check uses up one refusal; once they run out the folder is accepted, which ends the
    // repeated choosing.
    return refusals_given < script.refusals.size() ? script.refusals[refusals_given++] : std::nullopt;
  };
  deps.start_worker = [&](std::shared_ptr<MessageQueue> q, std::shared_ptr<PauseSwitch> p,
                          const UpdateSettings& settings) {
    view.log("worker " + settings.base_url);
    queue = std::move(q);
    pause = std::move(p);
  };
  deps.launch_game = [&](const patchlib::ManifestDoc& remote) {
    EXPECT_EQ(patchlib::dump_manifest_bytes(REMOTE), patchlib::dump_manifest_bytes(remote));
    // The time is part of the line, so the delay before the launch is checked as well as its place
    // in the order.
    view.log("launch @" + std::to_string(view.now));
    script.launch();
  };
  run_window(view, script.no_launch, deps);
  return view.calls;
}

using Calls = std::vector<std::string>;

TEST(RunWindow, MessageSequences) {
  struct Case {
    const char* desc;
    Script script;
    Calls expected;
  };
  // The launch times follow from the timers: "done" taken at the first poll gives 80 + 300 = 380,
  // at the third 240 + 300 = 540. Percentages in the status are cut, not rounded: 5 of 8 bytes
  // sets the bar to 62.5 and the text to 62%. In the pause case, ticks 1 and 3 fall at 160 and
  // 320; progress arriving in between moves the bar and the second line but leaves the status
  // alone.
  const Case cases[] = {
      {"up to date: the bar keeps animating, the game starts 300 ms after the poll that took done",
       {.batches = {{status_message("檢查最新版本…"), status_message("檢查最新版本…"),
                     status_message("已是最新版本，準備啟動…"), done_message(REMOTE)}}},
       {"start", "worker https://h/c", "schedule 80", "status 已是最新版本，準備啟動…", "schedule 300", "launch @380",
        "close"}},
      {"a slow worker: polled every 80 ms, one draw per poll",
       {.batches = {{},
                    {status_message("檢查最新版本…")},
                    {status_message("已是最新版本，準備啟動…"), done_message(REMOTE)}}},
       {"start", "worker https://h/c", "schedule 80", "schedule 80", "status 檢查最新版本…", "schedule 80",
        "status 已是最新版本，準備啟動…", "schedule 300", "launch @540", "close"}},
      {"download over three polls: determinate once, then only values",
       {.batches = {{status_message("需下載 2 個檔案…"), progress_message(1, 8, "a.pak")},
                    {progress_message(5, 8, "data/b.pak")},
                    {progress_message(8, 8, "data/b.pak"), status_message("已是最新版本，準備啟動…"),
                     done_message(REMOTE)}}},
       {"start",
        "worker https://h/c",
        "schedule 80",
        "stop",
        "determinate",
        "value 12.5",
        "status 更新中 12% — a.pak",
        "detail 1 B / 8 B",
        "button 暫停",
        "schedule 80",
        "value 62.5",
        "status 更新中 62% — data/b.pak",
        "detail 5 B / 8 B",
        "schedule 80",
        "value 100",
        "status 已是最新版本，準備啟動…",
        "button hidden",
        "schedule 300",
        "launch @540",
        "close"}},
      {"done: messages behind it and later ones are not taken, finish runs once",
       {.batches = {{done_message(REMOTE), status_message("later"), error_message("boom")},
                    {status_message("much later")}}},
       {"start", "worker https://h/c", "schedule 80", "schedule 300", "launch @380", "close"}},
      {"error: the bar stops, the box shows, no more polls",
       {.batches = {{status_message("檢查最新版本…"), progress_message(1, 2, "a.pak"),
                     error_message("下載校驗失敗（sha256 不符）：a.pak"), status_message("later")},
                    {done_message(REMOTE)}}},
       {"start", "worker https://h/c", "schedule 80", "stop", "determinate", "value 50", "status 更新中 50% — a.pak",
        "error 更新失敗|下載校驗失敗（sha256 不符）：a.pak", "close"}},
      {"pause and resume: the switch follows the button, the status reads 已暫停 meanwhile",
       {.batches = {{status_message("需下載 1 個檔案…"), plan_message(2000), progress_message(500, 2000, "a.pak")},
                    {},
                    {progress_message(600, 2000, "a.pak")},
                    {},
                    {progress_message(2000, 2000, "a.pak"), done_message(REMOTE)}},
        .no_launch = true,
        .presses = {1, 3}},
       {"start",
        "worker https://h/c",
        "schedule 80",
        "stop",
        "determinate",
        "value 25",
        "status 更新中 25% — a.pak",
        "detail 500 B / 2.0 KB",
        "button 暫停",
        "schedule 80",
        "press @160",
        "status 已暫停",
        "button 繼續",
        "switch paused",
        "schedule 80",
        "value 30",
        "detail 600 B / 2.0 KB",
        "schedule 80",
        "press @320",
        "status 更新中 30% — a.pak",
        "button 暫停",
        "switch running",
        "schedule 80",
        "value 100",
        "status 更新中 100% — a.pak",
        "button hidden",
        "schedule 300",
        "close"}},
      {"error before any progress stops the animation",
       {.batches = {{status_message("檢查最新版本…"), error_message("更新程式已在執行中。")}}},
       {"start", "worker https://h/c", "schedule 80", "stop", "status 檢查最新版本…",
        "error 更新失敗|更新程式已在執行中。", "close"}},
      {"--no-launch closes 300 ms after done without starting anything",
       {.batches = {{status_message("已是最新版本，準備啟動…"), done_message(REMOTE)}}, .no_launch = true},
       {"start", "worker https://h/c", "schedule 80", "status 已是最新版本，準備啟動…", "schedule 300", "close"}},
      {"a launch failure shows 啟動失敗, then closes",
       {.batches = {{done_message(REMOTE)}}, .launch = [] { throw patchlib::Error("找不到遊戲主程式：KUV.exe"); }},
       {"start", "worker https://h/c", "schedule 80", "schedule 300", "launch @380",
        "error 啟動失敗|找不到遊戲主程式：KUV.exe", "close"}},
  };
  // The lists are compared whole, so a missing, extra or reordered call fails. `EXPECT_EQ` lets
  // the remaining cases run after a failure, and `desc` names the one that failed.
  for (const Case& c : cases) EXPECT_EQ(c.expected, run_script(c.script)) << c.desc;
}

TEST(RunWindow, StartAndFirstInstallation) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::filesystem::path chosen = base / "games/./quenvar//online/../client";
  const std::string install_dir_line = "install_dir " + patchlib::path_to_utf8(base / "games" / "quenvar" / "client");
  struct Case {
    const char* desc;
    Script script;
    Calls expected;
  };
  // These pin the order for a new folder: it is set, its room is checked, and only then is it
  // prepared and the window shown. A refusal leads back to the chooser without "setup". In the
  // case with two refusals the third choice passes, and since `chosen_again` is empty the chooser
  // gives the same folder all three times.
  const Case cases[] = {
      {"configuration error: box, no worker",
       {.load_config = []() -> Config {
         throw patchlib::Error("patch_config.json 缺少有效的 base_url（應指向 S3/CloudFront 上的 client 目錄）。");
       }},
       {"hide", "error 更新失敗|patch_config.json 缺少有效的 base_url（應指向 S3/CloudFront 上的 client 目錄）。",
        "close"}},
      {"fresh install, chooser cancelled: nothing set or written",
       {.fresh = true},
       {"hide", FIRST_INSTALL, "choose 選擇遊戲安裝資料夾", "close"}},
      {"fresh install into a chosen folder, normalised, then the usual run",
       {.fresh = true, .folder = chosen, .no_launch = true},
       {"hide", FIRST_INSTALL, "choose 選擇遊戲安裝資料夾", install_dir_line, "room https://h/c", "setup", "show",
        "start", "worker https://h/c", "schedule 80", "schedule 300", "close"}},
      {"fresh install into a folder too small twice: the box, then the chooser again",
       {.fresh = true,
        .folder = chosen,
        .refusals = {"磁碟空間不足：更新需要 64.5 MB，/small 只剩 12.0 MB。",
                     "磁碟空間不足：更新需要 64.5 MB，/tiny 只剩 1.0 MB。"},
        .no_launch = true},
       {"hide",
        FIRST_INSTALL,
        "choose 選擇遊戲安裝資料夾",
        install_dir_line,
        "room https://h/c",
        "error 磁碟空間不足|磁碟空間不足：更新需要 64.5 MB，/small 只剩 12.0 MB。",
        "choose 選擇遊戲安裝資料夾",
        install_dir_line,
        "room https://h/c",
        "error 磁碟空間不足|磁碟空間不足：更新需要 64.5 MB，/tiny 只剩 1.0 MB。",
        "choose 選擇遊戲安裝資料夾",
        install_dir_line,
        "room https://h/c",
        "setup",
        "show",
        "start",
        "worker https://h/c",
        "schedule 80",
        "schedule 300",
        "close"}},
      {"fresh install into a folder too small, then the chooser cancelled: nothing written",
       {.fresh = true, .folder = chosen, .chosen_again = {std::nullopt}, .refusals = {"磁碟空間不足：…"}},
       {"hide", FIRST_INSTALL, "choose 選擇遊戲安裝資料夾", install_dir_line, "room https://h/c",
        "error 磁碟空間不足|磁碟空間不足：…", "choose 選擇遊戲安裝資料夾", "close"}},
      {"fresh install into a folder that cannot be written",
       {.fresh = true,
        .folder = chosen,
        .setup = [] { throw patchlib::Error("cannot create folder '/games': Permission denied"); }},
       {"hide", FIRST_INSTALL, "choose 選擇遊戲安裝資料夾", install_dir_line, "room https://h/c", "setup",
        "error 更新失敗|無法寫入安裝資料夾：cannot create folder '/games': Permission denied", "close"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, run_script(c.script)) << c.desc;
}

// Whatever fails once the window exists ends in the "更新失敗" box and the window closing, as the
// worker's errors do; nothing escapes for `main` to rerun as text.
TEST(RunWindow, FailuresOfTheViewEndInTheErrorBox) {
  struct Case {
    const char* desc;
    Script script;
    Calls expected;
  };
  // The two failures take different routes to the same box. The chooser fails before the event
  // loop starts; the status call fails inside a timer's call, so it passes through
  // `FakeView::run`, which drops the pending timers and rethrows. In the second case "done" sits
  // in the same batch, yet no launch follows.
  const Case cases[] = {
      {"a folder chooser that cannot open: nothing set or written, no worker",
       {.fresh = true, .failing_view_call = "choose", .view_failure = "cannot open the folder chooser"},
       {"hide", FIRST_INSTALL, "choose 選擇遊戲安裝資料夾", "stop", "error 更新失敗|cannot open the folder chooser",
        "close"}},
      {"a failure inside the event loop after the worker started: no more polls, no launch",
       {.batches = {{status_message("檢查最新版本…"), done_message(REMOTE)}},
        .failing_view_call = "status",
        .view_failure = "cannot set the status text"},
       {"start", "worker https://h/c", "schedule 80", "status 檢查最新版本…", "stop",
        "error 更新失敗|cannot set the status text", "close"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, run_script(c.script)) << c.desc;
}

TEST(RunWindow, InstallFolderIsMadeAbsoluteAndNormal) {
  struct Case {
    const char* desc;
    std::filesystem::path chosen;
    std::filesystem::path expected;
  };
  // An absolute folder that exists on each platform, to build the inputs and the expected paths
  // on.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::filesystem::path cwd = std::filesystem::current_path();
  const Case cases[] = {
      {"already normal", base / "games" / "q", base / "games" / "q"},
      {"dot and doubled separators", base / "games/./q//x", base / "games" / "q" / "x"},
      {"parent components resolved", base / "games/a/../q/b/../c", base / "games" / "q" / "c"},
      {"relative to the working folder", "q/./x", cwd / "q" / "x"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path got = normalise_install_dir(c.chosen);
    // Compares the stored text: `==` on paths goes element by element and would take "q//x" and
    // "q/x" as equal, hiding a separator left doubled.
    EXPECT_EQ(c.expected.native(), got.native()) << c.desc;
    EXPECT_TRUE(got.is_absolute()) << c.desc;
  }
}

}  // namespace
}  // namespace patcher
