// Starting the game on Windows: CreateProcessW with the executable's quoted path as the whole
// command line, the install folder as working directory and no inherited handles. The program
// is named in the long form where it is that long (CreateProcessW takes it); the command line
// and the working directory stay ordinary, since the game resolves its relative paths, ".."
// included, against them and the long form resolves no "..".
#include <windows.h>

#include <string>

#include "patcher/engine/launch.hpp"
#include "patchlib/error.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/win_error.hpp"

namespace patcher {

void launch_process(const std::filesystem::path& exe, const std::filesystem::path& working_dir) {
  const std::wstring shown = exe.wstring();
  const std::wstring app = patchlib::long_path(exe).wstring();
  // CreateProcessW may write into the command line, so it gets its own buffer.
  std::wstring command = shown.find_first_of(L" \t") == std::wstring::npos ? shown : L"\"" + shown + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // lpApplicationName names the file exactly, so no search along PATH or of a shorter prefix.
  if (!CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, working_dir.c_str(), &startup,
                      &process))
    throw patchlib::Error("cannot start '" + patchlib::path_to_utf8(exe) +
                          "': " + patchlib::win_error_text(GetLastError()));
  // Not waited for: the updater ends on its own, the game runs on.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace patcher
