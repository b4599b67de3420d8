// Window mode: the progress window and first installation.
#pragma once

namespace patcher {

/// Runs window mode until its window closes. Throws when no window can be created, so that
/// `main` falls back to console mode.
void run_gui(bool no_launch);

}  // namespace patcher
