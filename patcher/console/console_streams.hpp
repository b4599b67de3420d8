// Standard streams for console mode. patcher.exe is built for the windowed subsystem, so that a
// player who starts it from Explorer never sees a console window; when it runs in console mode
// from a terminal it borrows that terminal's console instead.
#pragma once

namespace patcher {

/// Windows: for each of standard output and standard error that the process was not given
/// (no redirection to a file or pipe), attaches to the parent's console, if there is one, and
/// writes there in UTF-8. Opens no console of its own. Elsewhere: does nothing.
void attach_console_streams();

}  // namespace patcher
