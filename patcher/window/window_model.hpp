// What the window shows and what it does next, worked out from UI messages with no toolkit.
#pragma once

#include <cstdint>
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
inline constexpr int SPACE_AROUND_BAR = 14;  ///< above and below

struct WindowState {
  WindowPhase phase = WindowPhase::running;
  std::string status{INITIAL_STATUS};
  bool animating = true;     ///< the indeterminate bar's animation runs
  bool determinate = false;  ///< the bar shows `bar_value` out of 100
  double bar_value = 0;
  std::optional<patchlib::ManifestDoc> remote;  ///< the manifest from "done", kept for `finish`
  std::string error;                            ///< the message from "error"
  NextAction next_action = NextAction::poll_again;
};

/// Whether the poller still takes messages: only while running or downloading.
bool takes_messages(const WindowState& state);

/// The state after `message`. A state that no longer takes messages leaves it unchanged. Call it
/// as `patcher::apply`: with a variant argument, unqualified lookup also finds `std::apply`.
WindowState apply(WindowState state, const UiMessage& message);

/// gdone / gtotal × 100, or 100 when gtotal is 0.
double progress_value(std::uint64_t gdone, std::uint64_t gtotal);

/// `value` as a whole number, an exact half going to the even one (12.5 → "12", 37.5 → "38").
std::string whole_number_text(double value);

/// "更新中 {value}% — {rel}" with `value` as a whole number; "校驗中 …" while `verifying`.
std::string progress_status(double value, std::string_view rel, bool verifying = false);

}  // namespace patcher
