// The manifest fetch: one small object, with retries.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "patcher/engine/http.hpp"
#include "patcher/engine/retry.hpp"
#include "patchlib/io_block.hpp"

namespace patcher {

/// Largest manifest body accepted; a bigger answer is refused rather than held in memory.
inline constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{256} << 20;

/// The body of `url`, requested with "Cache-Control: no-cache", handed over as it arrives:
/// `on_start` begins each attempt's body (what an earlier attempt delivered is void), `on_chunk`
/// takes each chunk. Up to `tries` attempts; after failed attempt n, when another remains, waits
/// 1.5 × n seconds. Throws the last attempt's HttpError, or patchlib::Error at once when the body
/// exceeds `max_bytes`. An exception from either callback that is not an HttpError ends the
/// fetch at once, without another attempt.
void http_get_streamed(const std::string& url, const ResponseStartFn& on_start, const BytesFn& on_chunk,
                       std::chrono::seconds timeout = std::chrono::seconds(30), int tries = RETRY_TRIES,
                       const FetchFn& fetch = http_fetch, const SleepFn& sleep = sleep_for_real,
                       std::size_t max_bytes = MAX_MANIFEST_BYTES);

}  // namespace patcher
