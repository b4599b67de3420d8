// Loading and checking patch_config.json.
#include "patcher/engine/config.hpp"

#include "patcher/engine/install_dir.hpp"
#include "patchlib/ascii_case.hpp"
#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"

namespace patcher {

// Defined in the file that the build generates from PATCHER_DEFAULT_CONFIG.
namespace detail {
extern const unsigned char PACKED_DEFAULT_CONFIG[];
extern const std::size_t PACKED_DEFAULT_CONFIG_SIZE;
}  // namespace detail

namespace {

// The packed layer is read like a configuration file on disk: bytes that are not valid JSON
// count as an empty layer, as load_json would have it.
patchlib::Json parse_tolerantly(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  try {
    return patchlib::parse_json_strict(bytes);
  } catch (const patchlib::Error&) {
    return nullptr;
  }
}

// An absolute https URL (scheme in any letter case) whose authority names a host.
bool is_https_url_with_host(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!patchlib::starts_with_ignoring_ascii_case(url, scheme)) return false;
  std::string_view authority = url.substr(scheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
    return host.size() > 2 && host.back() == ']';
  }
  host = host.substr(0, host.find(':'));
  return !host.empty();
}

[[noreturn]] void throw_config_error() { throw patchlib::Error(std::string(CONFIG_ERROR)); }

// A whole number in JSON may be read as signed, unsigned or (written "8.0") as a double; only
// the first two count, as for every other whole number the updater reads.
int parallel_downloads_of(const patchlib::JsonObject& cfg) {
  const patchlib::Json* member = cfg.if_contains("max_parallel_downloads");
  if (member == nullptr) return DEFAULT_PARALLEL_DOWNLOADS;
  const auto in_range = [](auto n) { return n >= 1 && n <= MAX_PARALLEL_DOWNLOADS; };
  if (member->is_int64() && in_range(member->get_int64())) return static_cast<int>(member->get_int64());
  if (member->is_uint64() && in_range(member->get_uint64())) return static_cast<int>(member->get_uint64());
  throw patchlib::Error("patch_config.json 的 max_parallel_downloads 無效：應為 1 到 " +
                        std::to_string(MAX_PARALLEL_DOWNLOADS) + " 的整數。");
}

// KiB/s; absent, null or 0: no limit.
std::uint64_t download_rate_of(const patchlib::JsonObject& cfg) {
  const patchlib::Json* member = cfg.if_contains("max_download_rate");
  if (member == nullptr) return 0;
  if (member->is_int64() && member->get_int64() >= 0 &&
      static_cast<std::uint64_t>(member->get_int64()) <= MAX_DOWNLOAD_RATE)
    return static_cast<std::uint64_t>(member->get_int64());
  if (member->is_uint64() && member->get_uint64() <= MAX_DOWNLOAD_RATE) return member->get_uint64();
  throw patchlib::Error("patch_config.json 的 max_download_rate 無效：應為 1 到 " + std::to_string(MAX_DOWNLOAD_RATE) +
                        " 的整數（每秒 KiB），或 0 表示不限速。");
}

}  // namespace

std::string_view packed_default_config() {
  return {reinterpret_cast<const char*>(detail::PACKED_DEFAULT_CONFIG), detail::PACKED_DEFAULT_CONFIG_SIZE};
}

Config load_config() { return load_config(packed_default_config()); }

Config load_config(std::string_view packed_default_bytes) {
  Config cfg;
  cfg.values = patchlib::object_or_empty(parse_tolerantly(packed_default_bytes), "the packed patch_config.json");
  const std::filesystem::path local = install_dir() / patchlib::path_from_utf8(CONFIG_NAME);
  const patchlib::JsonObject overrides =
      patchlib::object_or_empty(patchlib::load_json(local), patchlib::path_to_utf8(local));
  for (const auto& member : overrides) cfg.values[member.key()] = member.value();

  const patchlib::Json* base = cfg.values.if_contains("base_url");
  if (base == nullptr || base->is_null()) throw_config_error();
  if (!base->is_string()) throw_config_error();
  std::string url(base->get_string());
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty() || url.find("TODO") != std::string::npos || !is_https_url_with_host(url)) throw_config_error();
  cfg.base_url = std::move(url);
  cfg.release_keys = release_keys_of(cfg.values);
  cfg.max_parallel_downloads = parallel_downloads_of(cfg.values);
  cfg.max_download_rate = download_rate_of(cfg.values);
  return cfg;
}

}  // namespace patcher
