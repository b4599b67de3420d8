// Windows: the wide command line, converted to UTF-8.
// <windows.h> first: <shellapi.h> uses its types.
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "patchlib/win_text.hpp"
#include "publisher/arguments.hpp"

namespace publisher {

std::vector<std::string> utf8_arguments_of(const std::wstring& command_line) {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(command_line.c_str(), &count), LocalFree);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) args.push_back(patchlib::to_utf8(wide.get()[i]));
  return args;
}

std::vector<std::string> utf8_arguments(int, char**) { return utf8_arguments_of(GetCommandLineW()); }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace publisher
