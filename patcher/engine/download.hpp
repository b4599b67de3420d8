// Downloading one file of a release into place, verified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "patcher/engine/http.hpp"
#include "patcher/engine/place_file.hpp"

namespace patcher {

/// Fetches `url` (no retry, 60 s per network operation) into `dest` + ".part", created fresh,
/// hashing each 1 MiB chunk as it is written and calling `on_progress(done, expected_size)`
/// after each; then compares the lower-case digest with `expected_sha` exactly and the length
/// with `expected_size`, and has `place` put the ".part" in `dest`'s place (by default one
/// rename over it). Parent folders are created.
/// Throws: the fetch's HttpError (a failure before the body leaves any earlier ".part"
/// untouched); patchlib::Error "下載校驗失敗（sha256 不符）：{name}" for another digest or length;
/// patchlib::Error or std::filesystem::filesystem_error with the OS reason when a folder or
/// file cannot be created or written. A ".part" that this call created is deleted on every one
/// of these failures; `place`'s own failure leaves the verified ".part" in place.
void download_file(const std::string& url, const std::filesystem::path& dest, std::string_view expected_sha,
                   std::uint64_t expected_size,
                   const std::function<void(std::uint64_t done, std::uint64_t size)>& on_progress = {},
                   const FetchFn& fetch = http_fetch, const PlaceFn& place = replace_file);

}  // namespace patcher
