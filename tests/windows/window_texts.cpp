// What the controls of a top-level window say, as accessibility tools read them: for the window
// of class argv[1], one line per child control, "class|x y width height|shown|text" in UTF-8, the
// rectangle in the window's client coordinates. Status 1 when no such window shows.
#include <windows.h>

#include <cstdio>
#include <string>

#include "patchlib/win_text.hpp"

namespace {

BOOL CALLBACK print_control(HWND control, LPARAM parent) {
  wchar_t name[64] = L"";
  GetClassNameW(control, name, 64);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, reinterpret_cast<HWND>(parent), reinterpret_cast<POINT*>(&r), 2);
  std::printf("%s|%ld %ld %ld %ld|%d|%s\n", patchlib::to_utf8(name).c_str(), r.left, r.top, r.right - r.left,
              r.bottom - r.top, IsWindowVisible(control) ? 1 : 0, patchlib::to_utf8(text).c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HWND window = FindWindowW(argv[1], nullptr);
  if (window == nullptr) return 1;
  EnumChildWindows(window, print_control, reinterpret_cast<LPARAM>(window));
  return 0;
}
