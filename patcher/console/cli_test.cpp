/*
 * Runs parse_command_line on whole argument lists and checks the returned flags or exit status
 * together with what landed on each of the two streams. A table covers full names, shortened
 * names, refusals, help and version, with string streams standing in for the terminal. Two further
 * tests pin the exact help text and the names listed for an ambiguous option. The expected usage
 * and help texts follow the order of the option table, so a new or moved option changes them too.
 */
#include "patcher/console/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "patcher/console/version.hpp"

namespace patcher {
namespace {

constexpr const char* USAGE = "usage: patcher [-h] [--console] [--check] [--no-launch] [--verify] [--version]\n";

TEST(CommandLine, ParsesFlagsAndLeadingParts) {
  const std::string version = "patcher " + std::string(updater_version()) + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;         // exit status when parsing ends the program, else -1
    const char* flags;  // for status -1: console, check, no_launch, verify as "ccnv" letters or '-';
                        // for status 0: "version" when the version is printed instead of the help
  };
  // Shortened names depend on the other options: "--co" fits one, "--c" fits --console and
  // --check, and "--veri" is the shortest form that tells --verify from --version. The row with
  // "--bogus" passes because --version ends parsing before that argument is read.
  const Case cases[] = {
      {{}, -1, "----"},
      {{"--console"}, -1, "c---"},
      {{"--co", "--ch"}, -1, "cc--"},
      {{"--con", "--no"}, -1, "c-n-"},
      {{"--n", "--n"}, -1, "--n-"},
      {{"--check", "--console"}, -1, "cc--"},
      {{"--no-launch"}, -1, "--n-"},
      {{"--verify"}, -1, "---v"},
      {{"--veri", "--ch"}, -1, "-c-v"},
      {{"--ve"}, 2, nullptr},
      {{"--v"}, 2, nullptr},
      {{"--verify=all"}, 2, nullptr},
      {{"--c"}, 2, nullptr},
      {{"--console=1"}, 2, nullptr},
      {{"--co=1"}, 2, nullptr},
      {{"--x=value"}, 2, nullptr},
      {{"--verbose"}, 2, nullptr},
      {{"extra"}, 2, nullptr},
      {{"--console", "extra"}, 2, nullptr},
      {{"-c"}, 2, nullptr},
      {{"--"}, 2, nullptr},
      {{"--consoles"}, 2, nullptr},
      {{"-h"}, 0, nullptr},
      {{"--help"}, 0, nullptr},
      {{"--he"}, 0, nullptr},
      {{"--console", "--help"}, 0, nullptr},
      {{"--version"}, 0, "version"},
      {{"--vers"}, 0, "version"},
      {{"--no-launch", "--version", "--bogus"}, 0, "version"},
      {{"--version=2"}, 2, nullptr},
      {{"-V"}, 2, nullptr},
  };
  for (const Case& c : cases) {
    std::string desc;
    for (const auto& a : c.args) desc += a + " ";
    std::ostringstream out, err;
    const ParsedCommandLine p = parse_command_line(c.args, "patcher", out, err);
    if (c.status < 0) {
      ASSERT_TRUE(p.options.has_value()) << desc << err.str();
      const std::string got = std::string(p.options->console ? "c" : "-") + (p.options->check ? "c" : "-") +
                              (p.options->no_launch ? "n" : "-") + (p.options->verify ? "v" : "-");
      EXPECT_EQ(c.flags, got) << desc;
      // Flags alone must print nothing on either stream.
      EXPECT_EQ("", out.str() + err.str()) << desc;
    } else {
      EXPECT_FALSE(p.options.has_value()) << desc;
      EXPECT_EQ(c.status, p.exit_status) << desc;
      // Help and version write only to out, errors only to err, so the other stream must stay
      // empty.
      EXPECT_TRUE((c.status == 0 ? err : out).str().empty()) << desc;
      if (c.flags != nullptr)
        EXPECT_EQ(version, out.str()) << desc;
      else
        EXPECT_EQ(0u, (c.status == 0 ? out : err).str().rfind(USAGE, 0)) << desc;
    }
  }
}

TEST(CommandLine, HelpListsEveryOptionInOrder) {
  std::ostringstream out, err;
  // A different program name shows that the usage line takes it from the argument. Descriptions
  // line up two spaces after the longest name, the 11 characters of "--no-launch".
  parse_command_line({"--help"}, "updater.exe", out, err);
  EXPECT_EQ(
      "usage: updater.exe [-h] [--console] [--check] [--no-launch] [--verify] [--version]\n"
      "\n"
      "options:\n"
      "  -h, --help   顯示這份說明並結束\n"
      "  --console    純文字模式（無 GUI）\n"
      "  --check      只檢查是否需要更新\n"
      "  --no-launch  更新完不自動開遊戲\n"
      "  --verify     校驗所有檔案，修復損壞或缺少的檔案\n"
      "  --version    顯示更新程式的版本並結束\n",
      out.str());
}

TEST(CommandLine, AmbiguityIsNamed) {
  std::ostringstream out, err;
  parse_command_line({"--c"}, "patcher", out, err);
  EXPECT_NE(std::string::npos, err.str().find("--console, --check")) << err.str();
}

}  // namespace
}  // namespace patcher
