// Console mode.
#include "patcher/console/console.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/console/console_streams.hpp"
#include "patcher/console/progress_printer.hpp"
#include "patcher/engine/config.hpp"
#include "patcher/engine/launch.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/record_release.hpp"
#include "patcher/engine/step_texts.hpp"
#include "patcher/engine/update_settings.hpp"
#include "patcher/engine/verify.hpp"

namespace patcher {

namespace {

// Hashes what the plan takes as current and adds the damaged files to it, showing a progress
// line as a download does and then each damaged file on a line of its own.
void verify_with_progress(UpdatePlan& plan, const LogFn& say) {
  bool shown = false;
  const ProgressFn printer = make_progress_printer(std::cout, wall_clock_seconds, VERIFYING_LABEL);
  const std::vector<std::string> damaged = verify_installed(
      plan, say,
      [&](std::string_view rel, std::uint64_t done, std::uint64_t size, std::uint64_t gdone, std::uint64_t gtotal) {
        shown = true;
        printer(rel, done, size, gdone, gtotal);
      });
  if (shown) std::cout << '\n';  // ends the progress line
  for (const std::string& rel : damaged) say(damaged_file_line(rel));
}

}  // namespace

int run_console(bool no_launch, bool check_only, bool verify) {
  attach_console_streams();
  const auto say = [](std::string_view line) { std::cout << line << '\n' << std::flush; };
  try {
    const UpdateSettings settings = update_settings(load_config());
    UpdatePlan plan = plan_update(settings, say);
    if (verify) verify_with_progress(plan, say);
    if (check_only) {
      if (!needs_apply(plan)) {
        say("已是最新版本。");
        return 0;
      }
      if (plan.need.empty()) {
        say("需要更新：移除 " + std::to_string(plan.dropped.size()) + " 個舊檔。");
      } else {
        say("需要更新：" + std::to_string(plan.need.size()) + " 個檔案。");
      }
      return 10;
    }
    if (needs_apply(plan)) {
      apply_update(settings, plan, say, make_progress_printer(std::cout));
      if (!plan.need.empty()) std::cout << '\n';  // ends the progress line
      say("更新完成。");
    } else {
      record_release(plan);
      say("已是最新版本。");
    }
    if (!no_launch) {
      say("啟動遊戲…");
      launch_game(plan.remote);
    }
    return 0;
  } catch (const std::exception& e) {
    // The top of console mode: every failure ends the run with its message. A progress line
    // that was showing is left as it stands.
    std::cout.flush();
    std::cerr << e.what() << '\n' << std::flush;
    return 1;
  }
}

}  // namespace patcher
