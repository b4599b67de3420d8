// What window mode needs from a toolkit: one window with a status line, a progress bar, a second
// line and a button, modal boxes, a folder chooser and timers. view_gtk.cpp and view_win32.cpp provide it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "patchlib/error.hpp"

namespace patcher {

/// `make_view`'s failure: no window can be made here (no display, no toolkit). The one failure
/// of window mode that `main` answers with console mode.
struct NoWindowError : patchlib::Error {
  using patchlib::Error::Error;
};

/// Every call is made on the UI thread. A view draws and forwards; it decides nothing.
class View {
 public:
  virtual ~View() = default;

  virtual void set_status(std::string_view text) = 0;
  /// The second line, under the bar; shortened with an ellipsis when it does not fit.
  virtual void set_detail(std::string_view text) = 0;
  /// The button under the second line reads `label`; an empty label hides it.
  virtual void set_button(std::string_view label) = 0;
  /// `on_press` runs on the UI thread whenever the player presses the button (a click, or Space
  /// or Enter while it has the focus, which Tab gives it).
  virtual void on_button(std::function<void()> on_press) = 0;
  /// Starts the indeterminate bar's animation (one step every PULSE_MS).
  virtual void start_animation() = 0;
  virtual void stop_animation() = 0;
  /// Turns the bar into a determinate one with a maximum of 100.
  virtual void switch_to_determinate() = 0;
  /// The determinate bar's value, 0 to 100.
  virtual void set_value(double value) = 0;

  /// A modal information box; returns when the player dismisses it.
  virtual void show_info(std::string_view title, std::string_view text) = 0;
  /// A modal error box; returns when the player dismisses it.
  virtual void show_error(std::string_view title, std::string_view text) = 0;
  /// A modal folder chooser in which the player picks an existing folder or names a new one;
  /// nothing when the player cancels.
  virtual std::optional<std::filesystem::path> choose_folder(std::string_view title) = 0;

  /// Runs `call` on the UI thread once, `ms` milliseconds from now, unless the window has
  /// closed by then.
  virtual void schedule(int ms, std::function<void()> call) = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  /// Closes the window; `run` then returns.
  virtual void close() = 0;
  /// Runs the event loop until the window is closed (by `close` or by the player). When a
  /// scheduled call throws, the loop ends there, with the window still open and no other call
  /// left scheduled, and `run` rethrows the exception.
  virtual void run() = 0;
};

/// Creates the main window of the platform's toolkit, shown, with its title, fixed size,
/// heading, status "啟動中…" and progress bar. Throws NoWindowError when no window can be
/// created (no display), so that `main` falls back to console mode.
std::unique_ptr<View> make_view();

}  // namespace patcher
