// The text of a Win32 or WinHTTP error code: the one turn of a Windows error code into words, for
// every Windows backend of the library and the program. Windows only (win_error_win32.cpp).
#pragma once

#include <string>

namespace patchlib {

/// The system's message for a GetLastError() code, WinHTTP's own codes (12000-12999) included,
/// without the trailing line break; "error <code>" when the system has no text for it.
std::string win_error_text(unsigned long code);

}  // namespace patchlib
