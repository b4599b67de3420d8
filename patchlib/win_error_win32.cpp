// Error texts through FormatMessageW.
#include "patchlib/win_error.hpp"

#include <windows.h>

#include "patchlib/win_text.hpp"

namespace patchlib {

namespace {

// Texts for the WinHTTP codes that a fetch meets most, for systems whose winhttp.dll carries no
// message table (Wine's, for one).
const char* winhttp_fallback_text(unsigned long code) {
  // A null result sends win_error_text on to its "error <code>" form.
  switch (code) {
    case 12002: return "The operation timed out";
    case 12007: return "The server name or address could not be resolved";
    case 12029: return "A connection with the server could not be established";
    case 12030: return "The connection with the server was terminated abnormally";
    case 12037: return "The server certificate has expired";
    case 12038: return "The server certificate's host name does not match";
    case 12044: return "The server requests a client certificate";
    case 12045: return "The server certificate was issued by an unknown authority";
    case 12157: return "An error occurred in the secure channel support";
    case 12152: return "The server returned an invalid or unrecognized response";
    case 12175: return "A security error occurred (certificate verification failed)";
    default: return nullptr;
  }
}

}  // namespace

// Asks the message table of winhttp.dll or of the system first, then winhttp_fallback_text for
// WinHTTP codes, and last gives the bare number.
std::string win_error_text(unsigned long code) {
  const bool winhttp = code >= 12000 && code <= 12999;
  // No insert arguments are passed, so placeholders such as %1 must be left as they stand.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  // This finds the DLL only if the process has already loaded it, and adds no reference to
  // release. When it is null, the system table is asked instead.
  HMODULE module = winhttp ? GetModuleHandleW(L"winhttp.dll") : nullptr;
  flags |= module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own allocation through this
  // argument, hence the cast.
  const DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? to_utf8(std::wstring_view(buffer, n)) : std::string();
  // The text is already copied; when the call failed, buffer is still null, which LocalFree
  // accepts.
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) {
    if (const char* fallback = winhttp ? winhttp_fallback_text(code) : nullptr) return fallback;
    return "error " + std::to_string(code);
  }
  return text;
}

}  // namespace patchlib
