// The Windows text boundary: UTF-8 inside the program, UTF-16 for the Win32 calls. Windows only
// (win_text_win32.cpp).
#pragma once

#include <string>
#include <string_view>

namespace patchlib {

/// UTF-16 of UTF-8 text (invalid sequences become U+FFFD).
std::wstring to_utf16(std::string_view utf8);
/// UTF-8 of UTF-16 text (an unpaired surrogate becomes U+FFFD).
std::string to_utf8(std::wstring_view utf16);

}  // namespace patchlib
