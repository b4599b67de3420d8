// Windows: the wide command line, converted to UTF-8.
// <windows.h> first: <shellapi.h> uses its types.
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "publisher/arguments.hpp"

namespace publisher {

namespace {

std::string to_utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> utf8_arguments(int, char**) {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), LocalFree);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) args.push_back(to_utf8(wide.get()[i]));
  return args;
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace publisher
