// Option parsing in the familiar style of generated help: prefixes, usage line, status 2.
#include "patcher/console/cli.hpp"

#include <array>

namespace patcher {

namespace {

struct OptionSpec {
  std::string_view name;
  std::string_view help;
  bool CommandLine::*flag;  // null for --help
};

constexpr std::array<OptionSpec, 4> OPTIONS = {{
    {"--help", "顯示這份說明並結束", nullptr},
    {"--console", "純文字模式（無 GUI）", &CommandLine::console},
    {"--check", "只檢查是否需要更新", &CommandLine::check},
    {"--no-launch", "更新完不自動開遊戲", &CommandLine::no_launch},
}};

std::string usage_line(std::string_view program) {
  return "usage: " + std::string(program) + " [-h] [--console] [--check] [--no-launch]\n";
}

void print_help(std::ostream& out, std::string_view program) {
  out << usage_line(program) << "\noptions:\n"
      << "  -h, --help   " << OPTIONS[0].help << "\n"
      << "  --console    " << OPTIONS[1].help << "\n"
      << "  --check      " << OPTIONS[2].help << "\n"
      << "  --no-launch  " << OPTIONS[3].help << "\n";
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
    if (opt.flag == nullptr) {
      print_help(out, program);
      return {std::nullopt, 0};
    }
    cl.*opt.flag = true;
  }
  return {cl, 0};
}

}  // namespace patcher
