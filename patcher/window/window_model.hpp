// What the window shows and what it does next, worked out from UI messages with no toolkit.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/window/ui_message.hpp"
#include "patchlib/manifest_doc.hpp"

namespace patcher {

/// The states of the window once its worker has started: `apply` moves from running to
/// downloading, finishing or failed; the window closes from finishing or failed (or when the
/// player closes it).
enum class WindowPhase { running, downloading, finishing, failed, closed };

/// What the poller does once it has applied the messages it took.
enum class NextAction {
  poll_again,  ///< schedule the next poll in POLL_MS
  finish,      ///< "done" taken: schedule `finish` in FINISH_DELAY_MS, poll no more
  show_error,  ///< "error" taken: show `error` in the "更新失敗" box, close, poll no more
};

inline constexpr int POLL_MS = 80;
inline constexpr int FINISH_DELAY_MS = 300;
inline constexpr int PULSE_MS = 12;
inline constexpr std::string_view INITIAL_STATUS = "啟動中…";

// The window's fixed look, which every view draws alike: heading, status and bar stacked and
// centred. Lengths are pixels at 96 DPI.
inline constexpr std::string_view WINDOW_TITLE = "Quenvar Online — 更新程式";
inline constexpr std::string_view HEADING = "Quenvar Online 更新程式";
inline constexpr std::string_view FONT_FACE = "Microsoft JhengHei";
inline constexpr int HEADING_POINTS = 13;  ///< bold
inline constexpr int STATUS_POINTS = 9;
inline constexpr int WINDOW_WIDTH = 460;  ///< inside the frame; not resizable
inline constexpr int WINDOW_HEIGHT = 180;
inline constexpr int BAR_LENGTH = 400;
inline constexpr int LABEL_WIDTH = 440;  ///< labels span the window but for a small margin
inline constexpr int SPACE_ABOVE_HEADING = 18;
inline constexpr int SPACE_BELOW_HEADING = 6;
inline constexpr int SPACE_AROUND_BAR = 14;   ///< above and below
inline constexpr int SPACE_ABOVE_BUTTON = 8;  ///< between the second line and the button
inline constexpr int BUTTON_WIDTH = 96;

/// Time as the window's clock tells it: seconds from any fixed start.
using ModelTime = std::chrono::duration<double>;

/// The download rate is taken over the last RATE_WINDOW, and shown once it spans MIN_RATE_SPAN
/// and bytes have come.
inline constexpr ModelTime RATE_WINDOW{5.0};
inline constexpr ModelTime MIN_RATE_SPAN{1.0};

inline constexpr std::string_view PAUSED_STATUS = "已暫停";
inline constexpr std::string_view PAUSE_LABEL = "暫停";
inline constexpr std::string_view RESUME_LABEL = "繼續";

/// The bytes of the whole plan accounted at the window's ticks of the last RATE_WINDOW (longer
/// when that holds no change: back to the sample before the latest change), oldest first.
struct RateSamples {
  struct Sample {
    ModelTime at;
    std::uint64_t gdone;
  };
  std::deque<Sample> samples;

  /// Adds (`at`, `gdone`) and drops the samples the window no longer needs.
  void add(ModelTime at, std::uint64_t gdone);
  /// Whether the bytes grew over the samples.
  bool moved() const;
  /// The time between the oldest sample and the newest.
  ModelTime span() const;
  /// Bytes per second over span(); 0 when it is empty.
  double rate() const;
};

struct WindowState {
  WindowPhase phase = WindowPhase::running;
  std::string status{INITIAL_STATUS};
  /// The second line, under the bar: the update's size, then the bytes, the rate and the time left.
  std::string detail;
  bool animating = true;     ///< the indeterminate bar's animation runs
  bool determinate = false;  ///< the bar shows `bar_value` out of 100
  double bar_value = 0;
  std::optional<patchlib::ManifestDoc> remote;  ///< the manifest from "done", kept for `finish`
  std::string error;                            ///< the message from "error"
  NextAction next_action = NextAction::poll_again;

  bool pausable = false;  ///< downloading: the pause button shows
  bool paused = false;    ///< the player paused the downloads
  /// The status that a resume brings back (the latest one told while paused).
  std::string status_before_pause;
  std::uint64_t gdone = 0;   ///< the latest download progress
  std::uint64_t gtotal = 0;  ///< of the plan
  RateSamples rate;
};

/// Whether the poller still takes messages: only while running or downloading.
bool takes_messages(const WindowState& state);

/// The state after `message`. A state that no longer takes messages leaves it unchanged. Call it
/// as `patcher::apply`: with a variant argument, unqualified lookup also finds `std::apply`.
WindowState apply(WindowState state, const UiMessage& message);

/// The state once the clock says `now`: the rate takes a sample and the second line is written
/// again from it (with no rate until the samples span MIN_RATE_SPAN and show bytes arriving). The poller ticks once
/// after each batch of messages.
WindowState tick(WindowState state, ModelTime now);

/// The state after the player pressed the pause button at `now`: paused while downloading, going
/// on while paused; unchanged when the button does not show. The caller pauses or resumes the
/// downloads when `paused` changed.
WindowState press_pause_button(WindowState state, ModelTime now);

/// What the pause button reads: PAUSE_LABEL or RESUME_LABEL; empty when it does not show.
std::string_view pause_button_label(const WindowState& state);

/// `bytes` in B, KB, MB or GB (powers of 1000), with one decimal from 1,000 on: "999 B", "1.2 KB",
/// "20.0 GB"; a value that would round to 1000.0 takes the next unit.
std::string size_text(std::uint64_t bytes);

/// "剩餘約 {n} 秒" under a minute, "剩餘約 {n} 分鐘" under two hours, then "剩餘約 {n} 小時";
/// seconds rounded up, minutes and hours to the nearest.
std::string time_left_text(double seconds);

/// The second line while downloading: "{done} / {total}", and once the rate has been measured over
/// MIN_RATE_SPAN (`measured`) " · {rate}/s", and when the rate is above 0 and bytes are left
/// " · {time left}".
std::string transfer_line(std::uint64_t done, std::uint64_t total, ModelTime measured, double bytes_per_second);

/// The second line before downloading: "需要下載 {size}".
std::string download_size_line(std::uint64_t bytes);

/// gdone / gtotal × 100, or 100 when gtotal is 0.
double progress_value(std::uint64_t gdone, std::uint64_t gtotal);

/// `value` as a whole number, an exact half going to the even one (12.5 → "12", 37.5 → "38").
std::string whole_number_text(double value);

/// "更新中 {value}% — {rel}" with `value` as a whole number; "校驗中 …" while `verifying`.
std::string progress_status(double value, std::string_view rel, bool verifying = false);

}  // namespace patcher
