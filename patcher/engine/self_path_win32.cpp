// The running executable's path on Windows: GetModuleFileNameW, with a buffer that grows for
// paths longer than MAX_PATH (the program is long-path aware).
#include <windows.h>

#include <string>

#include "patcher/engine/self_path.hpp"
#include "patchlib/error.hpp"
#include "patchlib/win_error.hpp"

namespace patcher {

std::filesystem::path running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      throw patchlib::Error("cannot find the running executable: " + patchlib::win_error_text(GetLastError()));
    // A full buffer means the path was cut short: try again with a larger one.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) throw patchlib::Error("cannot find the running executable: path too long");
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace patcher
