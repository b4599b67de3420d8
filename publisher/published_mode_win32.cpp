// published_file_perms on Windows: files there have no permission bits to give (access is the
// folder's ACL, inherited by every file made in it).
#include "publisher/published_mode.hpp"

namespace publisher {

std::optional<std::filesystem::perms> published_file_perms() { return std::nullopt; }

bool has_perms(const std::filesystem::path&, const std::optional<std::filesystem::perms>&) { return true; }

}  // namespace publisher
