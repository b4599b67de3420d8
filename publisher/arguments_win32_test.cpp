#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publisher/arguments.hpp"

namespace publisher {
namespace {

using Args = std::vector<std::string>;

TEST(Win32Arguments, SplitsTheWideCommandLineIntoUtf8) {
  struct Case {
    const char* desc;
    std::wstring command_line;
    Args args;
  };
  const Case cases[] = {
      {"the program name alone", L"publish-release.exe", {}},
      {"an empty command line", L"", {}},
      {"plain arguments", L"publish-release.exe --app-name Q client out", {"--app-name", "Q", "client", "out"}},
      {"a quoted program name with spaces is skipped",
       L"\"C:\\Program Files\\publish-release.exe\" client",
       {"client"}},
      {"quotes group spaces",
       L"p.exe --app-name \"Quenvar Online\" \"C:\\my client\"",
       {"--app-name", "Quenvar Online", "C:\\my client"}},
      {"an empty quoted argument", L"p.exe \"\" out", {"", "out"}},
      {"a backslash-escaped quote", L"p.exe a\\\"b", {"a\"b"}},
      {"backslashes before a closing quote halve", L"p.exe \"C:\\out\\\\\" next", {"C:\\out\\", "next"}},
      {"backslashes elsewhere stay", L"p.exe C:\\a\\\\b", {"C:\\a\\\\b"}},
      {"CJK", L"p.exe --app-name 奎恩瓦 客戶端", {"--app-name", "奎恩瓦", "客戶端"}},
      {"Latin with accents", L"p.exe été", {"été"}},
      {"a surrogate pair becomes one four-byte sequence", L"p.exe \U0001F3AE.pak", {"\U0001F3AE.pak"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.args, utf8_arguments_of(c.command_line)) << c.desc;
}

// The process's own command line, which argv only repeats in the ANSI code page: for these
// ASCII arguments (ctest's or the caller's) both agree.
TEST(Win32Arguments, ReadsThisProcessCommandLine) {
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  ASSERT_FALSE(argv.empty());
  char* no_argv[] = {nullptr};
  EXPECT_EQ(Args(argv.begin() + 1, argv.end()), utf8_arguments(0, no_argv));
}

}  // namespace
}  // namespace publisher
