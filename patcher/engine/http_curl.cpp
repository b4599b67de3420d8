// The HTTPS client on libcurl (OpenSSL). One easy handle serves every request of the run, so
// its connection cache keeps the host's connection open from one file to the next.
#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/engine/http_backend.hpp"

extern char** environ;

namespace patcher {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::mutex handle_mutex;

CURL* shared_handle() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  static CurlHandle handle(init == CURLE_OK ? curl_easy_init() : nullptr, &curl_easy_cleanup);
  if (!handle) throw HttpError("cannot start the HTTPS client: " + std::string(curl_easy_strerror(init)));
  return handle.get();
}

/// What one request's callbacks share. `error` holds an exception that must not unwind
/// through libcurl's C frames; it is rethrown once curl_easy_perform has returned.
struct Transfer {
  const HttpRequest& request;
  const ResponseStartFn& on_start;
  const BodyChunkFn& on_piece;
  long status = 0;
  bool has_location = false;
  std::string content_range{};  // of the response whose header lines are being read
  bool started = false;
  std::exception_ptr error{};
  /// The read time-out: when a connection is ready (new or reused), then whenever bytes arrive.
  bool connected = false;
  bool timed_out = false;
  curl_off_t received = 0;
  std::chrono::steady_clock::time_point last_activity{};
  SlowFloor floor{std::chrono::steady_clock::now()};
  bool too_slow = false;
};

void note_activity(Transfer& transfer) { transfer.last_activity = std::chrono::steady_clock::now(); }

HttpError fetch_error(const std::string& url, std::string_view why, int status = 0) {
  return HttpError("cannot fetch '" + url + "': " + std::string(why), status);
}

HttpError status_error(const std::string& url, long status) {
  return fetch_error(url, "HTTP " + std::to_string(status), static_cast<int>(status));
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

/// A variable of the environment whose name equals `lower_name` in any letter case, the
/// lower-case spelling first. libcurl itself reads only the all-lower and all-upper spellings.
std::optional<std::string> environment_any_case(std::string_view lower_name) {
  std::optional<std::string> found;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, eq);
    if (!equals_ignoring_case(name, lower_name)) continue;
    if (name == lower_name) return std::string(text.substr(eq + 1));
    if (!found) found = std::string(text.substr(eq + 1));
  }
  return found;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// Sees every header line of every response of the request, redirects included. A final
/// response outside 2xx stops the transfer here, before its body is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  note_activity(transfer);
  try {
    if (line.starts_with("HTTP/")) {
      const std::size_t space = line.find(' ');
      transfer.status = space == std::string_view::npos ? 0 : std::strtol(data + space + 1, nullptr, 10);
      transfer.has_location = false;
      transfer.content_range.clear();
    } else if (line.size() > 14 && equals_ignoring_case(line.substr(0, 14), "content-range:")) {
      transfer.content_range = std::string(trimmed(line.substr(14)));
    } else if (line.size() > 9 && equals_ignoring_case(line.substr(0, 9), "location:")) {
      transfer.has_location = line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos;
    } else if (line == "\r\n" || line == "\n") {
      const long status = transfer.status;
      if (status >= 100 && status < 200) return n;                          // interim response
      if (is_followed_redirect(status) && transfer.has_location) return n;  // libcurl follows it
      if (status < 200 || status > 299) throw status_error(transfer.request.url, status);
      transfer.started = true;
      curl_off_t length = -1;
      const bool announced =
          curl_easy_getinfo(shared_handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0;
      transfer.on_start(
          ResponseHead{static_cast<int>(status),
                       announced ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt,
                       transfer.content_range});
    }
  } catch (...) {
    transfer.error = std::current_exception();
    return 0;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  note_activity(transfer);
  if (!transfer.started) return n;  // a body that belongs to no final 2xx response
  try {
    transfer.on_piece(std::span(reinterpret_cast<const std::byte*>(data), n));
  } catch (...) {
    transfer.error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

/// Called once a connection is ready for the request (after connect and handshake, or on reuse):
/// from here on the read time-out applies; before, the connect time-out does.
int on_connected(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.connected = true;
  note_activity(transfer);
  return CURL_PREREQFUNC_OK;
}

/// The read time-out. libcurl's own low-speed limit averages over a window of several seconds,
/// so a stall after fast bytes would be noticed only seconds late; this counts from the last byte.
/// libcurl calls it often while bytes flow and about once a second while idle.
/// The slow floor is checked here too rather than through CURLOPT_LOW_SPEED_LIMIT, whose speed is
/// that of the last few seconds: a burst now and then would keep a trickle alive for ever.
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (now_received != transfer.received) {
    if (now_received > transfer.received)
      transfer.floor.add(static_cast<std::uint64_t>(now_received - transfer.received), now);
    transfer.received = now_received;
    note_activity(transfer);
  }
  if (transfer.floor.too_slow(now)) {
    transfer.too_slow = true;
    return 1;
  }
  if (!transfer.connected) return 0;
  if (now - transfer.last_activity < transfer.request.timeout) return 0;
  transfer.timed_out = true;
  return 1;
}

}  // namespace

void http_fetch_pieces(const HttpRequest& request, const ResponseStartFn& on_start, const BodyChunkFn& on_piece) {
  const std::lock_guard lock(handle_mutex);
  CURL* curl = shared_handle();
  // Resets the options only; the connection cache and the TLS session cache stay.
  curl_easy_reset(curl);

  // Exactly these headers. "Accept:" removes libcurl's default one; no CURLOPT_ACCEPT_ENCODING,
  // so nothing is decoded: the bytes hashed are the bytes published.
  curl_slist* raw = nullptr;
  for (const char* header : {"User-Agent: KUVPatcher", "Accept-Encoding: identity", "Accept:"}) {
    raw = curl_slist_append(raw, header);
  }
  if (request.no_cache) raw = curl_slist_append(raw, "Cache-Control: no-cache");
  const std::string range = request.range_from ? "Range: bytes=" + std::to_string(*request.range_from) + "-" : "";
  if (request.range_from) raw = curl_slist_append(raw, range.c_str());
  const CurlList headers(raw, &curl_slist_free_all);
  if (!headers) throw fetch_error(request.url, curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  // The proxy environment variables in any letter case: https_proxy names the proxy ("" goes
  // direct), no_proxy the hosts reached directly. Setting both stops libcurl's own reading.
  const std::string proxy = environment_any_case("https_proxy").value_or("");
  const std::string no_proxy = environment_any_case("no_proxy").value_or("");

  Transfer transfer{.request = request, .on_start = on_start, .on_piece = on_piece};
  char error_text[CURL_ERROR_SIZE] = {};
  const long timeout = static_cast<long>(request.timeout.count());

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Per operation, not per request: connecting with the handshake, then any stretch of
  // `timeout` seconds in which not one byte arrives (on_progress).
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // No signals: the window mode fetches on a worker thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));  // the buffer dies here
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (transfer.too_slow) {
    throw fetch_error(request.url, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + " (under " +
                                       std::to_string(SLOW_FLOOR_BYTES_PER_SECOND) + " bytes/s for " +
                                       std::to_string(SLOW_FLOOR_WINDOW.count()) + " s)");
  }
  if (transfer.timed_out) {
    throw fetch_error(request.url, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + " (no data for " +
                                       std::to_string(timeout) + " s)");
  }
  // The host closed the connection before the announced length: the body ends here, and the
  // digest check of the caller finds it short.
  if (result == CURLE_PARTIAL_FILE && transfer.started) return;
  if (result != CURLE_OK) {
    std::string why = curl_easy_strerror(result);
    if (error_text[0] != '\0') why += std::string(" (") + error_text + ")";
    throw fetch_error(request.url, why);
  }
  if (!transfer.started) throw status_error(request.url, transfer.status);
}

}  // namespace patcher
