// The command line: four flags, their leading parts, the generated help and the version.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace patcher {

struct CommandLine {
  bool console = false;
  bool check = false;
  bool no_launch = false;
  /// Hash every installed file and repair the damaged ones (with `check`: only report them).
  bool verify = false;
};

struct ParsedCommandLine {
  /// The options, or nothing when the program should end at once with `exit_status`.
  std::optional<CommandLine> options;
  /// 0 after the help or the version was printed, 2 for an invalid command line.
  int exit_status = 0;
};

/// Parses `args` (without the program name). Each long option may be shortened to a leading
/// part that fits it alone. `-h`/`--help` writes the usage and help to `out`, `--version` writes
/// "{program} {updater_version()}" to `out`; either ends parsing with status 0. Any other
/// argument, a value given with "=", or an ambiguous leading part writes the usage line and an
/// error to `err` (status 2). `program` is the name shown in the usage line.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::string_view program, std::ostream& out,
                                     std::ostream& err);

}  // namespace patcher
