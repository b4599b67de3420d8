// A stand-in for the game in the Windows tests: writes the folder it was started in and its
// command line, one per line in UTF-8, to started-in.txt in that folder, and ends.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  wchar_t folder[32768];
  if (GetCurrentDirectoryW(32768, folder) == 0) return 1;
  const std::string text = utf8(folder) + "\n" + utf8(GetCommandLineW()) + "\n";
  HANDLE file =
      CreateFileW(L"started-in.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
