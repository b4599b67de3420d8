// Filling a download's ".part" with an object's bytes: one response, or several joined when the
// body is cut and continued with a range request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "patcher/engine/part_file.hpp"
#include "patcher/engine/transfer.hpp"
#include "patchlib/sha256.hpp"

namespace patcher {

/// What to fetch into which ".part".
struct PartFetch {
  std::string url;
  std::filesystem::path part;
  std::uint64_t expected_size = 0;
  /// Every request of this fill carries "Cache-Control: no-cache".
  bool no_cache = false;
};

/// What the ".part" holds once its body has ended.
struct FilledPart {
  /// SHA-256 of the bytes; none when the body ran over the listed size, which can never verify
  /// (reading stopped within a chunk past it).
  std::optional<patchlib::Sha256Digest> digest;
  std::uint64_t length = 0;
  /// Whether the bytes came from more than one response (or run), joined at a range.
  bool joined = false;
};

using PartProgressFn = std::function<void(std::uint64_t done, std::uint64_t size)>;

/// Fills `what.part`, continuing `have` (an earlier run's ".part", at most the listed size)
/// with "Range: bytes=N-" when given, otherwise from byte 0. The ".part" changes only once a
/// 2xx status line has come: a 206 of exactly the rest is appended; a 200 truncates it and
/// takes the whole body; a 416, or any other answer to a range, starts from byte 0 once. A body
/// cut by a reset, a time-out or a close before its Content-Length (BodyCutShort), and a request
/// that failed in the network before any body (HttpError status 0: a refused connection, a
/// stream the host dropped), are continued from what reached the file, up to RETRY_TRIES - 1
/// more times, after pauses of retry_wait(1), retry_wait(2); every request and pause goes
/// through `transport`. `on_progress(done, size)` follows the bytes written, counted from the
/// file's first byte. When the last attempt's body was closed short, what reached the file is
/// returned as the body (its digest then fails the caller's check).
/// Throws the HttpError of the first request when its status fails it (the ".part" as it was),
/// or of the last attempt (the ".part" kept with the bytes received, for a later run);
/// TransferStopped once the transport's stop is set (the ".part" kept); patchlib::Error
/// or std::filesystem::filesystem_error when the file cannot be written, the ".part" then
/// deleted.
FilledPart fill_part(const PartFetch& what, std::optional<PartOnDisk> have, const PartProgressFn& on_progress,
                     const Transport& transport);

}  // namespace patcher
