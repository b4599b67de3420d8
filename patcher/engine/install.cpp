// First installation: the fresh-install test, the player configuration and the self-copy.
#include "patcher/engine/install.hpp"

#include <string>
#include <system_error>

#include "patcher/engine/config.hpp"
#include "patcher/engine/install_copy.hpp"
#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/self_path.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/name_key.hpp"
#include "patchlib/paths.hpp"

namespace patcher {
namespace {

constexpr const char* PLAYER_CONFIG_KEYS[] = {"base_url", "app_name", "launch_exe"};

std::string launch_exe_of_config(const patchlib::JsonObject& cfg) {
  const patchlib::Json* exe = cfg.if_contains("launch_exe");
  if (exe != nullptr && exe->is_string()) return std::string(exe->as_string());
  return std::string(patchlib::DEFAULT_LAUNCH_EXE);
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const bool found = std::filesystem::exists(patchlib::long_path(path), ec);
  if (ec) patchlib::throw_file_error("cannot look for", path, ec);
  return found;
}

// Absolute and normalised, with each name as the file system compares it.
std::string comparable(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  full = full.lexically_normal();
  full.make_preferred();
  return patchlib::name_key(patchlib::path_to_utf8(full));
}

}  // namespace

bool is_fresh_install(const patchlib::JsonObject& cfg) {
  const std::filesystem::path dir = install_dir();
  return !file_exists(dir / patchlib::path_from_utf8(patchlib::LOCAL_STATE_NAME)) &&
         !file_exists(dir / patchlib::path_from_utf8(launch_exe_of_config(cfg)));
}

patchlib::JsonObject player_config(const patchlib::JsonObject& cfg) {
  patchlib::JsonObject player;
  for (const char* key : PLAYER_CONFIG_KEYS)
    if (const patchlib::Json* value = cfg.if_contains(key)) player[key] = *value;
  return player;
}

bool same_location(const std::filesystem::path& a, const std::filesystem::path& b) {
  return comparable(a) == comparable(b);
}

void setup_install_dir(const patchlib::JsonObject& cfg) { setup_install_dir(cfg, running_executable()); }

void setup_install_dir(const patchlib::JsonObject& cfg, const std::filesystem::path& executable) {
  const std::filesystem::path dir = install_dir();
  patchlib::create_folders(dir);
  patchlib::write_file_atomic(dir / patchlib::path_from_utf8(CONFIG_NAME),
                              patchlib::dump_json_bytes(player_config(cfg)));

  const std::filesystem::path target = dir / executable.filename();
  if (same_location(executable, target)) return;
  // The copy is a convenience for later starts: when it fails (a file of that name in use, the
  // running executable reached through a link), the update still runs from this executable.
  try {
    copy_file_with_times(executable, target);
  } catch (const patchlib::Error&) {
  }
}

}  // namespace patcher
