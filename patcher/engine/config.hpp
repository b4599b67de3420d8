// The configuration: the default packed into the executable, overridden by the install
// folder's patch_config.json.
#pragma once

#include <string>
#include <string_view>

#include "patcher/engine/release_check.hpp"
#include "patchlib/json.hpp"
#include "patchlib/manifest.hpp"

namespace patcher {

/// Name of the configuration file, in the install folder (and of the packed default).
using patchlib::CONFIG_NAME;

/// The message of every configuration error.
inline constexpr std::string_view CONFIG_ERROR =
    "patch_config.json 缺少有效的 base_url（應指向 S3/CloudFront 上的 client 目錄）。";

struct Config {
  /// The merged configuration, every member kept.
  patchlib::JsonObject values;
  /// `base_url` without its trailing "/" characters: an https URL that names a host.
  std::string base_url;
  /// The keys a release must be signed by (`release_keys`); empty: releases are not checked.
  ReleaseKeys release_keys;
};

/// The bytes of patch_config.json packed into this executable when it was built (may be empty).
std::string_view packed_default_config();

/// The packed default, overridden member by member by the install folder's patch_config.json.
/// Throws patchlib::Error(CONFIG_ERROR) when `base_url` is missing, not a string, holds "TODO"
/// or is not an https URL with a host; patchlib::Error when a layer is JSON but not an object,
/// or when `release_keys` is not an array of P-256 keys (see release_keys_of).
Config load_config();

/// The same, with `packed_default_bytes` in place of the packed default.
Config load_config(std::string_view packed_default_bytes);

}  // namespace patcher
