// The Windows system boundary: UTF-8 inside the program, UTF-16 for the Win32 calls, and the
// text of a Win32 or WinHTTP error code.
#pragma once

#include <string>
#include <string_view>

namespace patcher {

/// UTF-16 of UTF-8 text (invalid sequences become U+FFFD).
std::wstring to_utf16(std::string_view utf8);
/// UTF-8 of UTF-16 text.
std::string to_utf8(std::wstring_view utf16);

/// The system's message for a GetLastError() code, WinHTTP's own codes (12000-12999) included,
/// without the trailing line break; "error <code>" when the system has no text for it.
std::string win_error_text(unsigned long code);

}  // namespace patcher
