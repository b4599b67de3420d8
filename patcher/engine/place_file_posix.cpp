// File modes and the self-update on POSIX: a running executable may simply be renamed over.
#include <system_error>

#include "patcher/engine/place_file.hpp"

namespace fs = std::filesystem;

namespace patcher {

void make_owner_executable(const fs::path& path) {
  // The manifest carries no file modes; without this the game could never start. Only added
  // when missing, so a file that is already runnable but not ours is left alone.
  if ((fs::status(path).permissions() & fs::perms::owner_exec) == fs::perms::none)
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

std::optional<detail::RenameFailure> detail::rename_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return std::nullopt;
  return RenameFailure{ec.message()};
}

void replace_updater(const fs::path& part, const fs::path& dest) { replace_executable(part, dest); }

void remove_set_aside_updater() {}  // nothing is ever set aside here

}  // namespace patcher
