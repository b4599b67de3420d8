// The configuration: the default packed into the executable, overridden by the install
// folder's patch_config.json.
#pragma once

#include <cstdint>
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

/// `max_parallel_downloads` when the configuration has none, and the bounds of the member.
inline constexpr int DEFAULT_PARALLEL_DOWNLOADS = 8;
inline constexpr int MAX_PARALLEL_DOWNLOADS = 64;

/// The largest `max_download_rate`, in KiB/s (about 10 GB/s).
inline constexpr std::uint64_t MAX_DOWNLOAD_RATE = 10'000'000;

struct Config {
  /// The merged configuration, every member kept.
  patchlib::JsonObject values;
  /// `base_url` without its trailing "/" characters: an https URL that names a host.
  std::string base_url;
  /// The keys a release must be signed by (`release_keys`); empty: releases are not checked.
  ReleaseKeys release_keys;
  /// How many downloads may be in flight at once (`max_parallel_downloads`).
  int max_parallel_downloads = DEFAULT_PARALLEL_DOWNLOADS;
  /// The bandwidth limit over all downloads together, in KiB/s (`max_download_rate`); 0: none.
  std::uint64_t max_download_rate = 0;
};

/// The bytes of patch_config.json packed into this executable when it was built (may be empty).
std::string_view packed_default_config();

/// The packed default, overridden member by member by the install folder's patch_config.json.
/// Throws patchlib::Error(CONFIG_ERROR) when `base_url` is missing, not a string, holds "TODO"
/// or is not an https URL with a host; patchlib::Error when a layer is JSON but not an object,
/// or when `release_keys` is not an array of P-256 keys (see release_keys_of), or when
/// `max_parallel_downloads` is present but not a whole number from 1 to MAX_PARALLEL_DOWNLOADS,
/// or `max_download_rate` is present but not a whole number from 0 to MAX_DOWNLOAD_RATE.
Config load_config();

/// The same, with `packed_default_bytes` in place of the packed default.
Config load_config(std::string_view packed_default_bytes);

}  // namespace patcher
