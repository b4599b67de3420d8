// Console mode: the whole update as text on the standard streams.
#pragma once

namespace patcher {

/// Runs configuration, plan, apply (when needed) and launch (unless `no_launch`), printing the
/// engine's lines and a progress line on standard output; with `check_only` stops after the
/// plan. With `verify` the plan also hashes every installed file it takes as current (a
/// "校驗中" progress line, then "檔案損壞：{rel}" for each that differs) and counts the damaged
/// ones as needed. Returns the exit status: 0 done or up to date (intact), 10 check found
/// updates (or repairs), 1 an error (its message on standard error).
int run_console(bool no_launch, bool check_only, bool verify = false);

}  // namespace patcher
