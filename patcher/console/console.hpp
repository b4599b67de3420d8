// Console mode: the whole update as text on the standard streams.
#pragma once

namespace patcher {

/// Runs configuration, plan, apply (when needed) and launch (unless `no_launch`), printing the
/// engine's lines and a progress line on standard output; with `check_only` stops after the
/// plan. Returns the exit status: 0 done or up to date, 10 check found updates, 1 an error
/// (its message on standard error).
int run_console(bool no_launch, bool check_only);

}  // namespace patcher
