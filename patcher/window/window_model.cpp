// Window model: the status text, bar and next step for each UI message.
#include "patcher/window/window_model.hpp"

#include <cmath>
#include <variant>

namespace patcher {

bool takes_messages(const WindowState& state) {
  return state.phase == WindowPhase::running || state.phase == WindowPhase::downloading;
}

namespace {

/// What each kind of message does to the state.
struct Step {
  WindowState& state;

  void operator()(const StatusMessage& m) const { state.status = m.text; }
  void operator()(const ProgressMessage& m) const {
    state.phase = WindowPhase::downloading;
    state.animating = false;
    state.determinate = true;
    state.bar_value = progress_value(m.gdone, m.gtotal);
    state.status = progress_status(state.bar_value, m.rel, m.verifying);
  }
  void operator()(const DoneMessage& m) const {
    state.phase = WindowPhase::finishing;
    state.remote = m.remote;
    state.next_action = NextAction::finish;
  }
  void operator()(const ErrorMessage& m) const {
    state.phase = WindowPhase::failed;
    state.animating = false;
    state.error = m.text;
    state.next_action = NextAction::show_error;
  }
};

}  // namespace

WindowState apply(WindowState state, const UiMessage& message) {
  if (!takes_messages(state)) return state;
  std::visit(Step{state}, message);
  return state;
}

double progress_value(std::uint64_t gdone, std::uint64_t gtotal) {
  if (gtotal == 0) return 100.0;
  return static_cast<double>(gdone) / static_cast<double>(gtotal) * 100.0;
}

std::string whole_number_text(double value) {
  // Rounds the exact binary value; value - floor(value) is exact for any percentage, so an
  // exact half is recognised as one and goes to the even neighbour.
  double whole = std::floor(value);
  const double rest = value - whole;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  return std::to_string(static_cast<long long>(whole));
}

std::string progress_status(double value, std::string_view rel, bool verifying) {
  std::string text = verifying ? "校驗中 " : "更新中 ";
  text += whole_number_text(value);
  text += "% — ";
  text += rel;
  return text;
}

}  // namespace patcher
