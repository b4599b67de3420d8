// Conversions between UTF-8 text and platform paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace patchlib {

/// The platform path named by UTF-8 text (wide on Windows, so a non-ASCII name means the same
/// file on both platforms; a narrow std::string would be read in the ANSI code page there).
std::filesystem::path path_from_utf8(std::string_view utf8);

/// The UTF-8 text of a platform path.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace patchlib
