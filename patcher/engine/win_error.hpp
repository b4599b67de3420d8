// The text of a Win32 or WinHTTP error code. Windows only (win_error_win32.cpp); the UTF-16
// conversions are the library's (patchlib/win_text.hpp).
#pragma once

#include <string>

namespace patcher {

/// The system's message for a GetLastError() code, WinHTTP's own codes (12000-12999) included,
/// without the trailing line break; "error <code>" when the system has no text for it.
std::string win_error_text(unsigned long code);

}  // namespace patcher
