// long_path on Windows: "\\?\" hands the path to the file system as it stands, past MAX_PATH,
// so it must already be what the Win32 layer would have made of it: absolute and normal.
#include <string>
#include <system_error>

#include "patchlib/long_path.hpp"

namespace fs = std::filesystem;

namespace patchlib {

std::filesystem::path long_path(const fs::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return path;  // a device path already
  // A share, \\server\share\...: the standard library takes no share apart, so its rest is made
  // normal as a drive's would be.
  const bool share = text.size() > 2 && (text[0] == L'\\' || text[0] == L'/') && (text[1] == L'\\' || text[1] == L'/');
  std::error_code ec;
  const fs::path full = share ? fs::path(L"C:\\" + text.substr(2)) : path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return path;  // the call that takes it reports what is wrong
  // Turns "/" into "\", drops "." and doubled separators, resolves "..".
  const std::wstring normal = full.lexically_normal().native();
  if (normal.size() - (share ? 1 : 0) < LONG_PATH_FROM) return path;
  if (share) return fs::path(L"\\\\?\\UNC\\" + normal.substr(3));
  return fs::path(L"\\\\?\\" + normal);
}

}  // namespace patchlib
