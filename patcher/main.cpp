// The updater's entry: parse the command line, then window mode or console mode.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "patcher/console/cli.hpp"
#include "patcher/console/console.hpp"
#include "patcher/console/console_streams.hpp"
#include "patcher/engine/place_file.hpp"
#include "patcher/window/run_gui.hpp"

int main(int argc, char** argv) {
  // What an earlier self-update set aside goes at the next start, whatever the mode.
  patcher::remove_set_aside_updater();
  // Help and command-line errors are printed before any mode starts; a bare start (window
  // mode) leaves the terminal alone.
  if (argc > 1) patcher::attach_console_streams();
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string("patcher");
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const patcher::ParsedCommandLine parsed = patcher::parse_command_line(args, program, std::cout, std::cerr);
  if (!parsed.options) return parsed.exit_status;
  const patcher::CommandLine& cl = *parsed.options;

  if (cl.console || cl.check) return patcher::run_console(cl.no_launch, cl.check, cl.verify);
  try {
    patcher::run_gui(cl.no_launch, cl.verify);
    return 0;
  } catch (const patcher::NoWindowError&) {
    // No window could be created: the same run goes on as text, without a word about the window.
    // Any later failure was told in the window's own box and ends window mode there.
  }
  return patcher::run_console(cl.no_launch, false, cl.verify);
}
