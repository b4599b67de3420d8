// Downloading one file of a release into place, verified. Each call is complete in itself: what
// it needs to continue an interrupted download is the ".part" on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "patcher/engine/delta_fill.hpp"
#include "patcher/engine/fill_part.hpp"
#include "patcher/engine/place_file.hpp"
#include "patcher/engine/transfer.hpp"
#include "patchlib/sha256.hpp"

namespace patcher {

/// One file to download: from where, to where, and what it must be.
struct DownloadTarget {
  std::string url;
  /// Asked instead, once and silently, when `url` answers 404 before any body (an object
  /// missing from a host that holds only the files by path); empty: none.
  std::string fallback_url{};
  std::filesystem::path dest;
  patchlib::Sha256Digest sha256{};
  std::uint64_t size = 0;
  /// Puts the verified ".part" in `dest`'s place (by default one rename over it).
  PlaceFn place = replace_file;
};

/// Fetches `target.url` (60 s per network operation) through `transport` into `dest` + ".part",
/// hashing each 1 MiB chunk as it is written and calling `on_progress(done, size)` after each;
/// then compares the digest with `target.sha256` and the length with `target.size`, and has
/// `target.place` put the ".part" in `dest`'s place. Parent folders are created.
/// A ".part" already there is used: one of exactly `size` bytes is checked without any request
/// and placed when it matches; a shorter one is continued with a range request (fill_part,
/// which also continues a body cut within this call and tries again a request the network failed,
/// pausing through `transport`). One longer,
/// or one that fails the check, is fetched afresh. When the bytes fail verification, a file
/// joined from several responses is fetched once more from byte 0, and then any file once more
/// from byte 0 with "Cache-Control: no-cache" (a cache in front of the host may hold an older
/// object under the URL), before the verification error.
/// With `delta.index_url`, a large file whose old version is at `dest` is first put together
/// from the old bytes and the changed ranges (fill_part_from_delta); when that cannot be done
/// or its bytes fail verification, the file is downloaded whole as above, silently.
/// When `target.url` answers 404 and `target.fallback_url` is given, the whole file is fetched
/// from there instead, and so are its fetches again.
/// Throws: the fetch's HttpError (the ".part" as fill_part leaves it); TransferStopped once the
/// transport's stop is set (the ".part" kept); patchlib::Error "下載校驗失敗（sha256 不符）：{name}"
/// once the last fetch fails verification, the ".part" deleted; patchlib::Error or
/// std::filesystem::filesystem_error with the OS reason when a folder or file cannot be created
/// or written. `place`'s own failure leaves the verified ".part" in place.
void download_file(const DownloadTarget& target, const PartProgressFn& on_progress = {},
                   const Transport& transport = {}, const DeltaSource& delta = {});

}  // namespace patcher
