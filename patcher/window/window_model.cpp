// Window model: the status text, bar and next step for each UI message.
#include "patcher/window/window_model.hpp"

#include <cmath>
#include <iterator>
#include <utility>
#include <variant>

namespace patcher {

bool takes_messages(const WindowState& state) {
  return state.phase == WindowPhase::running || state.phase == WindowPhase::downloading;
}

namespace {

/// What each kind of message does to the state.
struct Step {
  WindowState& state;

  // While paused the status reads PAUSED_STATUS; what comes meanwhile shows on resume.
  void show_status(std::string text) const {
    (state.paused ? state.status_before_pause : state.status) = std::move(text);
  }

  void operator()(const StatusMessage& m) const { show_status(m.text); }
  void operator()(const ProgressMessage& m) const {
    state.phase = WindowPhase::downloading;
    state.animating = false;
    state.determinate = true;
    state.bar_value = progress_value(m.gdone, m.gtotal);
    show_status(progress_status(state.bar_value, m.rel, m.verifying));
    if (m.verifying) {
      // Hashing is no download: no rate, no pause, nothing under the bar.
      state.pausable = false;
      state.rate.samples.clear();
      state.detail.clear();
      return;
    }
    state.pausable = true;
    state.gdone = m.gdone;
    state.gtotal = m.gtotal;
  }
  void operator()(const PlanMessage& m) const {
    if (m.download_bytes > 0) state.detail = download_size_line(m.download_bytes);
  }
  void operator()(const DoneMessage& m) const {
    state.pausable = false;
    state.phase = WindowPhase::finishing;
    state.remote = m.remote;
    state.next_action = NextAction::finish;
  }
  void operator()(const ErrorMessage& m) const {
    state.pausable = false;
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

WindowState tick(WindowState state, ModelTime now) {
  if (!takes_messages(state) || !state.pausable) return state;
  if (state.paused) {
    state.detail = transfer_line(state.gdone, state.gtotal, ModelTime(0), 0);
    return state;
  }
  state.rate.add(now, state.gdone);
  // No rate until bytes have been seen to arrive.
  const ModelTime measured = state.rate.moved() ? state.rate.span() : ModelTime(0);
  state.detail = transfer_line(state.gdone, state.gtotal, measured, state.rate.rate());
  return state;
}

WindowState press_pause_button(WindowState state, ModelTime now) {
  if (!takes_messages(state) || !state.pausable) return state;
  // The rate starts again from the resume: the paused time is no part of it.
  state.rate.samples.clear();
  if (!state.paused) {
    state.paused = true;
    state.status_before_pause = std::exchange(state.status, std::string(PAUSED_STATUS));
    state.detail = transfer_line(state.gdone, state.gtotal, ModelTime(0), 0);
  } else {
    state.paused = false;
    state.status = std::move(state.status_before_pause);
    state.status_before_pause.clear();
    state.rate.add(now, state.gdone);
  }
  return state;
}

std::string_view pause_button_label(const WindowState& state) {
  if (!takes_messages(state) || !state.pausable) return {};
  return state.paused ? RESUME_LABEL : PAUSE_LABEL;
}

void RateSamples::add(ModelTime at, std::uint64_t gdone) {
  // A flat stretch keeps its first and last sample only.
  const std::size_t n = samples.size();
  if (n >= 2 && samples[n - 1].gdone == gdone && samples[n - 2].gdone == gdone) {
    samples.back().at = at;
  } else {
    samples.push_back({at, gdone});
  }
  // Progress comes a chunk at a time, seconds apart on a slow line: the window reaches back as
  // far as it must to hold the latest change, so the rate does not drop to 0 between chunks.
  while (samples.size() > 2 && at - samples[1].at > RATE_WINDOW && samples[1].gdone != samples.back().gdone)
    samples.pop_front();
}

bool RateSamples::moved() const { return !samples.empty() && samples.back().gdone > samples.front().gdone; }

ModelTime RateSamples::span() const { return samples.empty() ? ModelTime(0) : samples.back().at - samples.front().at; }

double RateSamples::rate() const {
  const ModelTime over = span();
  if (over.count() <= 0 || samples.back().gdone < samples.front().gdone) return 0;
  return static_cast<double>(samples.back().gdone - samples.front().gdone) / over.count();
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  // Tenths of the unit, rounded half up in whole numbers, never adding to `bytes` (it may be the
  // largest there is).
  constexpr const char* UNITS[] = {"KB", "MB", "GB"};
  const auto tenths_of = [bytes](std::uint64_t tenth) { return bytes / tenth + (bytes % tenth >= tenth / 2 ? 1 : 0); };
  std::uint64_t tenth = 100;  // of a KB
  std::size_t unit = 0;
  std::uint64_t tenths = tenths_of(tenth);
  while (tenths >= 10000 && unit + 1 < std::size(UNITS)) {
    tenth *= 1000;
    ++unit;
    tenths = tenths_of(tenth);
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + UNITS[unit];
}

std::string time_left_text(double seconds) {
  const double whole_seconds = std::ceil(seconds);
  if (whole_seconds < 60) return "剩餘約 " + std::to_string(static_cast<long long>(whole_seconds)) + " 秒";
  const double minutes = std::round(seconds / 60);
  if (minutes < 120) return "剩餘約 " + std::to_string(static_cast<long long>(minutes)) + " 分鐘";
  return "剩餘約 " + std::to_string(static_cast<long long>(std::round(seconds / 3600))) + " 小時";
}

std::string transfer_line(std::uint64_t done, std::uint64_t total, ModelTime measured, double bytes_per_second) {
  std::string line = size_text(done) + " / " + size_text(total);
  if (measured < MIN_RATE_SPAN) return line;
  line += " · " + size_text(static_cast<std::uint64_t>(std::llround(bytes_per_second))) + "/s";
  if (bytes_per_second > 0 && done < total)
    line += " · " + time_left_text(static_cast<double>(total - done) / bytes_per_second);
  return line;
}

std::string download_size_line(std::uint64_t bytes) { return "需要下載 " + size_text(bytes); }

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
