// Console mode of a windowed-subsystem program: the parent's console, borrowed for the streams
// that were not redirected, with UTF-8 output.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "patcher/console/console_streams.hpp"

namespace patcher {
namespace {

UINT previous_output_cp = 0;

bool given(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

void attach_console_streams() {
  const bool has_out = given(STD_OUTPUT_HANDLE);
  const bool has_err = given(STD_ERROR_HANDLE);
  // A redirected stream (a file, a pipe, a console-subsystem parent's handles) is used as given.
  if ((!has_out || !has_err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!has_out) std::freopen("CONOUT$", "w", stdout);
    if (!has_err) std::freopen("CONOUT$", "w", stderr);
  }
  if (GetConsoleWindow() != nullptr && previous_output_cp == 0) {
    // The console's code page belongs to the terminal: put it back when the program ends.
    previous_output_cp = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit([] { SetConsoleOutputCP(previous_output_cp); });
  }
}

}  // namespace patcher
