// Option parsing in the familiar style of generated help: prefixes, usage line, status 2. The
// usage line and the help are made from the option table, so they list every option.
#include "patcher/console/cli.hpp"

#include <algorithm>
#include <array>

#include "patcher/console/version.hpp"

namespace patcher {

namespace {

// What giving an option does: set a flag, or print something and end the program.
enum class Action { flag, help, version };

struct OptionSpec {
  std::string_view name;
  std::string_view help;
  Action action;
  bool CommandLine::*flag;  // for Action::flag
};

// In the order of the usage line and the help.
constexpr std::array<OptionSpec, 6> OPTIONS = {{
    {"--help", "顯示這份說明並結束", Action::help, nullptr},
    {"--console", "純文字模式（無 GUI）", Action::flag, &CommandLine::console},
    {"--check", "只檢查是否需要更新", Action::flag, &CommandLine::check},
    {"--no-launch", "更新完不自動開遊戲", Action::flag, &CommandLine::no_launch},
    {"--verify", "校驗所有檔案，修復損壞或缺少的檔案", Action::flag, &CommandLine::verify},
    {"--version", "顯示更新程式的版本並結束", Action::version, nullptr},
}};

// How an option is shown in the usage line and the help: the help option with its short form.
std::string shown_name(const OptionSpec& o) { return o.action == Action::help ? "-h, --help" : std::string(o.name); }

std::string usage_line(std::string_view program) {
  std::string line = "usage: " + std::string(program);
  for (const OptionSpec& o : OPTIONS) line += " [" + std::string(o.action == Action::help ? "-h" : o.name) + "]";
  return line + "\n";
}

void print_help(std::ostream& out, std::string_view program) {
  std::size_t column = 0;
  for (const OptionSpec& o : OPTIONS) column = std::max(column, shown_name(o).size());
  out << usage_line(program) << "\noptions:\n";
  for (const OptionSpec& o : OPTIONS) {
    const std::string name = shown_name(o);
    out << "  " << name << std::string(column - name.size() + 2, ' ') << o.help << "\n";
  }
  out.flush();
}

void print_version(std::ostream& out, std::string_view program) {
  out << program << " " << updater_version() << "\n";
  out.flush();
}

ParsedCommandLine fail(std::ostream& err, std::string_view program, const std::string& message) {
  err << usage_line(program) << program << ": error: " << message << "\n";
  err.flush();
  return {std::nullopt, 2};
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::string_view program, std::ostream& out,
                                     std::ostream& err) {
  CommandLine cl;
  for (const std::string& arg : args) {
    if (arg == "-h") {
      print_help(out, program);
      return {std::nullopt, 0};
    }
    if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) return fail(err, program, "unrecognized argument: " + arg);
    const std::size_t eq = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, eq);
    std::vector<const OptionSpec*> fits;
    for (const OptionSpec& o : OPTIONS) {
      if (o.name == name) {
        fits.assign(1, &o);
        break;
      }
      if (o.name.starts_with(name)) fits.push_back(&o);
    }
    if (fits.empty()) return fail(err, program, "unrecognized argument: " + arg);
    if (fits.size() > 1) {
      std::string names;
      for (const OptionSpec* o : fits) names += (names.empty() ? "" : ", ") + std::string(o->name);
      return fail(err, program, "ambiguous option: " + std::string(name) + " could match " + names);
    }
    const OptionSpec& opt = *fits.front();
    if (eq != std::string::npos)
      return fail(err, program,
                  "argument " + std::string(opt.name) + ": ignored explicit argument '" + arg.substr(eq + 1) + "'");
    switch (opt.action) {
      case Action::help: print_help(out, program); return {std::nullopt, 0};
      case Action::version: print_version(out, program); return {std::nullopt, 0};
      case Action::flag: cl.*opt.flag = true; break;
    }
  }
  return {cl, 0};
}

}  // namespace patcher
