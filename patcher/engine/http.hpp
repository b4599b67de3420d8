// HTTPS GET for the engine; one backend per platform (http_curl.cpp, http_winhttp.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "patchlib/error.hpp"

namespace patcher {

/// A failure of the network or of the HTTP exchange (resolution, connection, certificate,
/// time-out, redirect rule, status outside 200..299, read error). The manifest fetch retries it.
struct HttpError : patchlib::Error {
  using Error::Error;
};

struct HttpRequest {
  std::string url;
  /// Adds "Cache-Control: no-cache" (the manifest request); file requests go without it.
  bool no_cache = false;
  /// Bounds each network operation (connect, handshake, each read), not the whole request.
  std::chrono::seconds timeout{30};
};

/// Called once when a final response with a status from 200 to 299 begins, before any body,
/// with the body's length when the response announces one (Content-Length). Only a hint: the
/// body that follows may be shorter or longer.
using ResponseStartFn = std::function<void(std::optional<std::uint64_t> announced_length)>;
/// Called for each body chunk: exactly 1 MiB each, but the last, which may be shorter.
using BodyChunkFn = std::function<void(std::span<const std::byte>)>;

/// Sends one GET with exactly "User-Agent: KUVPatcher" and "Accept-Encoding: identity" (plus
/// "Cache-Control: no-cache" when asked), verifies the host's certificate against the system's
/// trust store, follows 301/302/303/307/308 up to 10 times and only to https, honours the proxy
/// settings, and streams the body unchanged (no decompression). A body that stops short because
/// the host closed the connection counts as ended. Reuses one connection across calls.
/// Throws HttpError; exceptions from the callbacks pass through unchanged.
void http_fetch(const HttpRequest& request, const ResponseStartFn& on_start, const BodyChunkFn& on_chunk);

/// The fetch that engine code takes as a parameter, so tests can pass a fake.
using FetchFn = std::function<void(const HttpRequest&, const ResponseStartFn&, const BodyChunkFn&)>;

}  // namespace patcher
