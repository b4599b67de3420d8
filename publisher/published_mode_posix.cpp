// published_file_perms on POSIX: 0644 less the process's umask, as open(2) gives the manifest.
#include <sys/stat.h>

#include "publisher/published_mode.hpp"

namespace publisher {

std::optional<std::filesystem::perms> published_file_perms() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<std::filesystem::perms>(0644 & ~mask);
}

bool has_perms(const std::filesystem::path& path, const std::optional<std::filesystem::perms>& perms) {
  if (!perms) return true;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  return !ec && st.permissions() == *perms;
}

}  // namespace publisher
