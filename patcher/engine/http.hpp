// HTTPS GET for the engine; one backend per platform (http_curl.cpp, http_winhttp.cpp), both
// applying the rules of http_rules.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "patcher/engine/slow_floor.hpp"
#include "patchlib/error.hpp"
#include "patchlib/io_block.hpp"

namespace patcher {

/// A failure of the network or of the HTTP exchange (resolution, connection, certificate,
/// time-out, redirect rule, status outside 200..299, read error). The manifest fetch retries it.
struct HttpError : patchlib::Error {
  explicit HttpError(const std::string& what, int failed_status = 0) : Error(what), status(failed_status) {}
  /// The final response's status when that status failed the request; 0 for any other failure.
  int status;
};

/// A body that ended before its announced length because the host closed the connection (a FIN or
/// a TLS close_notify): a cut like a reset, continued with a range; when no attempt is left, the
/// bytes received are the body, for the digest check to judge.
struct BodyCutShort : HttpError {
  explicit BodyCutShort(const std::string& what) : HttpError(what) {}
};

/// A transfer given up because `HttpRequest::stop` was set (another download failed, or a delta
/// was given up; see Transport in transfer.hpp). Not an HttpError: nothing retries it, and the
/// ".part" is kept as it stands.
struct TransferStopped : patchlib::Error {
  TransferStopped() : Error("transfer stopped") {}
};

/// Bytes shared out among transfers (a bandwidth limit): each piece of a body, as it comes off the
/// network, is taken from it, and while it is spent no transfer that draws from it reads more, so
/// that the host's sending stops. Called from the backend's threads, several at once.
class ReceiveBudget {
 public:
  /// Takes `bytes` just received.
  virtual void take(std::size_t bytes) = 0;
  /// Before this time nothing more may be read.
  virtual std::chrono::steady_clock::time_point spent_until() = 0;

 protected:
  ~ReceiveBudget() = default;
};

struct HttpRequest {
  std::string url;
  /// Adds "Cache-Control: no-cache" (the manifest request); file requests go without it.
  bool no_cache = false;
  /// Bounds each network operation (connect, handshake, each read), not the whole request.
  std::chrono::seconds timeout{30};
  /// Adds "Range: bytes=N-" (continuing a download from byte N); absent: the whole object.
  std::optional<std::uint64_t> range_from{};
  /// With range_from, "Range: bytes=N-M" instead: bytes N to M, both included.
  std::optional<std::uint64_t> range_to{};
  /// When given and set (from another thread), the transfer ends soon with TransferStopped.
  const std::atomic<bool>* stop = nullptr;
  /// When given, the body's bytes are taken from it as they arrive, and reading waits while it is
  /// spent.
  ReceiveBudget* budget = nullptr;
};

/// The final response as it begins, before any body.
struct ResponseHead {
  int status = 200;
  /// The body's length when the response announces one (Content-Length). Only a hint: the
  /// body that follows may be shorter or longer.
  std::optional<std::uint64_t> announced_length{};
  /// The Content-Range header's value as sent ("bytes 100-999/1000"); empty when absent.
  std::string content_range{};
};

/// Called once when a final response with a status from 200 to 299 begins, before any body.
using ResponseStartFn = std::function<void(const ResponseHead& head)>;
/// Called for each body block (patchlib::BytesFn): exactly patchlib::IO_BLOCK bytes each, but the
/// last, which may be shorter.
using patchlib::BytesFn;

/// Sends one GET with exactly "User-Agent: KUVPatcher" and "Accept-Encoding: identity" (plus
/// "Cache-Control: no-cache" and "Range: bytes=N-" or "bytes=N-M" when asked), verifies the host's certificate against
/// the system's trust store, follows 301/302/303/307/308 up to 10 times and only to https, honours the proxy settings,
/// and streams the body unchanged (no decompression). A body that stops short of its Content-Length because the host
/// closed the connection throws BodyCutShort. A transfer averaging under SLOW_FLOOR_BYTES_PER_SECOND over
/// SLOW_FLOOR_WINDOW fails like a time-out, so a trickling host cannot hold a download for ever. Reuses one connection
/// across calls. Safe to call from several threads at once: the transfers then share the host's connections (HTTP/2
/// streams on one connection where the host offers it, otherwise up to host_connections() HTTP/1.1 ones). Throws
/// HttpError, or TransferStopped; exceptions from the callbacks pass through unchanged. When the transport fails inside
/// the body, every byte received before the failure has been passed to `on_chunk`.
void http_fetch(const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk);

/// The most connections that requests side by side keep to a host that does not multiplex
/// (HTTP/1.1), as browsers keep six: beyond them a request waits for one of them.
inline constexpr int MAX_HOST_CONNECTIONS = 8;

/// Sets how many connections requests side by side may keep to a host that does not multiplex:
/// `connections` from 1 to MAX_HOST_CONNECTIONS (clamped); MAX_HOST_CONNECTIONS until set.
/// Counts for the requests that wait for a connection from then on.
void set_host_connections(int connections);
/// What set_host_connections set.
int host_connections();

/// The fetch that engine code takes as a parameter, so tests can pass a fake.
using FetchFn = std::function<void(const HttpRequest&, const ResponseStartFn&, const BytesFn&)>;

}  // namespace patcher
