// Window mode: the progress window and first installation.
#pragma once

#include "patcher/window/view.hpp"

namespace patcher {

/// Runs window mode until its window closes; with `verify` the run first hashes every installed
/// file and repairs the damaged ones. Throws NoWindowError when no window can be created, so
/// that `main` falls back to console mode; every later failure is shown in the window's error
/// box and ends window mode as the worker's errors do.
void run_gui(bool no_launch, bool verify = false);

}  // namespace patcher
