// UTF-8 <-> std::filesystem::path through char8_t, which both libstdc++ ports read as UTF-8.
#include "patchlib/paths.hpp"

namespace patchlib {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace patchlib
