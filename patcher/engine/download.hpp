// Downloading one file of a release into place, verified. Each call is complete in itself: what
// it needs to continue an interrupted download is the ".part" on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "patcher/engine/delta_fill.hpp"
#include "patcher/engine/http.hpp"
#include "patcher/engine/place_file.hpp"
#include "patcher/engine/retry.hpp"

namespace patcher {

/// Fetches `url` (60 s per network operation) into `dest` + ".part", hashing each 1 MiB chunk
/// as it is written and calling `on_progress(done, expected_size)` after each; then compares
/// the lower-case digest with `expected_sha` exactly and the length with `expected_size`, and
/// has `place` put the ".part" in `dest`'s place (by default one rename over it). Parent
/// folders are created.
/// A ".part" already there is used: one of exactly `expected_size` bytes is checked without any
/// request and placed when it matches; a shorter one is continued with a range request
/// (fill_part, which also continues a body cut within this call). One longer, or one that
/// fails the check, is fetched afresh. When the bytes fail verification, a file joined from
/// several responses is fetched once more from byte 0, and then any file once more from
/// byte 0 with "Cache-Control: no-cache" (a cache in front of the host may hold an older
/// object under the URL), before the verification error.
/// With `delta.index_url`, a large file whose old version is at `dest` is first put together
/// from the old bytes and the changed ranges (fill_part_from_delta); when that cannot be done
/// or its bytes fail verification, the file is downloaded whole as above, silently.
/// Throws: the fetch's HttpError (the ".part" as fill_part leaves it); patchlib::Error
/// "下載校驗失敗（sha256 不符）：{name}" once the last fetch fails verification, the ".part"
/// deleted; patchlib::Error or std::filesystem::filesystem_error with the OS reason when a
/// folder or file cannot be created or written. `place`'s own failure leaves the verified
/// ".part" in place.
void download_file(const std::string& url, const std::filesystem::path& dest, std::string_view expected_sha,
                   std::uint64_t expected_size,
                   const std::function<void(std::uint64_t done, std::uint64_t size)>& on_progress = {},
                   const FetchFn& fetch = http_fetch, const PlaceFn& place = replace_file,
                   const SleepFn& sleep = sleep_for_real, const DeltaSource& delta = {});

}  // namespace patcher
