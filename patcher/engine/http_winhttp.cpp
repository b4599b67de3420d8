// HTTPS GET on WinHTTP, the system's own HTTP client: it verifies certificates against the
// Windows trust store and tunnels https through a proxy itself. One session for the process and
// one connect handle per host and port, shared by the requests that several threads make side
// by side; WinHTTP keeps the connections open between requests. WinHTTP reads the body in
// pieces of its own size; http_fetch gathers them into chunks of exactly
// `patchlib::IO_BLOCK` bytes, so that writing, hashing and progress see one unit on every
// platform.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "patcher/engine/http.hpp"
#include "patcher/engine/http_rules.hpp"
#include "patchlib/ascii_case.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/win_error.hpp"
#include "patchlib/win_text.hpp"

namespace patcher {

namespace {

constexpr DWORD READ_PIECE = 64 * 1024;

// HTTP/2 where the system has it; elsewhere (older systems, Wine) the option is refused and
// requests go over HTTP/1.1.
void enable_http2(HINTERNET h) {
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
  WinHttpSetOption(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
}

[[noreturn]] void stop_transfer() { throw TransferStopped(); }

/// A bandwidth limit's wait before the next read (nothing is read meanwhile, so the host's sending
/// stops), looked at for the stop every 50 ms.
void wait_for_budget(std::chrono::steady_clock::time_point until, const std::atomic<bool>* stop) {
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    if (stop != nullptr && stop->load()) stop_transfer();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}

// How many requests are in flight at once. WinHTTP's own limit per server is not honoured
// everywhere (Wine opens a connection per request), so it is kept here too: host_connections(),
// until the host is seen to answer over HTTP/2, whose streams share one connection.
class InFlight {
 public:
  static InFlight& instance() {
    static InFlight gate;
    return gate;
  }
  /// Waits for room; throws TransferStopped when `stop` is set meanwhile.
  void enter(const std::atomic<bool>* stop) {
    std::unique_lock lock(mutex_);
    while (!multiplexed_ && count_ >= static_cast<DWORD>(host_connections())) {
      if (stop != nullptr && stop->load()) stop_transfer();
      left_.wait_for(lock, std::chrono::milliseconds(100));
    }
    ++count_;
  }
  void leave() {
    {
      const std::lock_guard lock(mutex_);
      --count_;
    }
    left_.notify_all();
  }
  void note_protocol(HINTERNET request) {
    DWORD used = 0;
    DWORD size = sizeof used;
    const bool http2 = WinHttpQueryOption(request, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &used, &size) &&
                       (used & WINHTTP_PROTOCOL_FLAG_HTTP2) != 0;
    {
      const std::lock_guard lock(mutex_);
      multiplexed_ = http2;
    }
    left_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  DWORD count_ = 0;
  bool multiplexed_ = false;
};

struct InFlightSlot {
  explicit InFlightSlot(const std::atomic<bool>* stop) { InFlight::instance().enter(stop); }
  ~InFlightSlot() { InFlight::instance().leave(); }
  InFlightSlot(const InFlightSlot&) = delete;
  InFlightSlot& operator=(const InFlightSlot&) = delete;
};

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

[[noreturn]] void fail(const std::string& url, const std::string& why, int status = 0) {
  throw HttpError("cannot fetch '" + url + "': " + why, status);
}

[[noreturn]] void fail_last_error(const std::string& url, DWORD secure_flags = 0) {
  const DWORD code = GetLastError();
  std::string why = patchlib::win_error_text(code);
  // WinHTTP reports every TLS failure as one code; the status callback said which check failed.
  if (code == ERROR_WINHTTP_SECURE_FAILURE && secure_flags != 0) {
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) why += ": certificate issued by an untrusted authority";
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
      why += ": certificate name does not match the host";
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) why += ": certificate expired or not yet valid";
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) why += ": certificate revoked";
  }
  fail(url, why);
}

// The environment as (name, value) pairs, for the proxy rule.
std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> env;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const auto eq = text.find(L'=', 1);  // names like "=C:" start with '='
    if (eq == std::wstring_view::npos) continue;
    env.emplace_back(patchlib::to_utf8(text.substr(0, eq)), patchlib::to_utf8(text.substr(eq + 1)));
  }
  FreeEnvironmentStringsW(block);
  return env;
}

// Proxy environment variables first; otherwise the user's fixed proxy from the Internet
// settings (automatic detection and configuration scripts are not used).
ProxyRule current_proxy_rule() {
  if (auto rule = proxy_rule_from_environment(environment())) return *rule;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  ProxyRule rule =
      proxy_rule_from_internet_settings(ie.lpszProxy ? patchlib::to_utf8(ie.lpszProxy) : std::string(),
                                        ie.lpszProxyBypass ? patchlib::to_utf8(ie.lpszProxyBypass) : std::string());
  for (wchar_t* s : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass})
    if (s != nullptr) GlobalFree(s);
  return rule;
}

// The process's session, its connect handles and the proxy rule, made on first use.
class Client {
 public:
  static Client& instance() {
    static Client client;
    return client;
  }

  HINTERNET session(const std::string& url) {
    std::lock_guard lock(mutex_);
    if (!session_) {
      // The agent string is the User-Agent header. Proxies are chosen per request.
      session_.reset(
          WinHttpOpen(L"KUVPatcher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
      if (!session_) fail_last_error(url);
      // TLS 1.2 and 1.3 where the system offers 1.3; older systems refuse the flag and keep
      // their defaults.
      DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
      WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
      // Requests made side by side: a few HTTP/1.1 connections to the host, or HTTP/2 streams
      // on one where the system and the host have it (older systems refuse the option).
      DWORD connections = MAX_HOST_CONNECTIONS;  // InFlight keeps to host_connections()
      WinHttpSetOption(session_.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof connections);
      WinHttpSetOption(session_.get(), WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections, sizeof connections);
      enable_http2(session_.get());
      proxy_ = current_proxy_rule();
    }
    return session_.get();
  }

  HINTERNET connection(const std::string& url, const std::wstring& host, INTERNET_PORT port) {
    HINTERNET s = session(url);
    std::lock_guard lock(mutex_);
    Internet& c = connections_[{host, port}];
    if (!c) {
      c.reset(WinHttpConnect(s, host.c_str(), port, 0));
      if (!c) fail_last_error(url);
    }
    return c.get();
  }

  const ProxyRule& proxy() const { return proxy_; }

 private:
  std::mutex mutex_;
  Internet session_;
  ProxyRule proxy_;
  std::map<std::pair<std::wstring, INTERNET_PORT>, Internet> connections_;
};

struct Url {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query
};

Url crack(const std::string& url) {
  const std::wstring wide = patchlib::to_utf16(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) fail_last_error(url);
  Url out;
  out.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  out.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (const auto hash = out.object.find(L'#'); hash != std::wstring::npos) out.object.resize(hash);
  if (out.object.empty()) out.object = L"/";
  return out;
}

// The absolute URL that a Location header names, read against the URL that answered.
std::string resolve_location(const std::string& current, const std::string& location) {
  const auto colon = location.find(':');
  const auto slash = location.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return location;  // absolute
  const auto scheme_end = current.find("://");
  if (location.starts_with("//")) return current.substr(0, scheme_end + 1) + location;
  const auto path_start = current.find('/', scheme_end + 3);
  const std::string origin = current.substr(0, path_start);
  if (location.starts_with("/")) return origin + location;
  std::string dir = path_start == std::string::npos
                        ? "/"
                        : current.substr(path_start, current.find_first_of("?#", path_start) - path_start);
  dir.resize(dir.rfind('/') + 1);
  return origin + dir + location;
}

std::wstring header(HINTERNET request, DWORD which) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

// The Content-Length of the response, when it has one made of digits only.
std::optional<std::uint64_t> announced_length(HINTERNET request) {
  const std::wstring value = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (const wchar_t c : value) {
    if (c < L'0' || c > L'9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return length;
}

// Records which certificate check failed; a C callback, so it only stores a number.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr)
    *reinterpret_cast<DWORD*>(context) = *static_cast<DWORD*>(info);
}

void set_option(const std::string& url, HINTERNET h, DWORD option, DWORD value) {
  if (!WinHttpSetOption(h, option, &value, sizeof value)) fail_last_error(url);
}

// Does what `http_fetch` promises, except that the body arrives in WinHTTP's own pieces, of
// any size up to READ_PIECE.
void fetch_pieces(const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_piece) {
  Client& client = Client::instance();
  const int timeout_ms = static_cast<int>(std::chrono::milliseconds(request.timeout).count());
  std::wstring headers = L"Accept-Encoding: identity\r\n";
  if (request.no_cache) headers += L"Cache-Control: no-cache\r\n";
  if (const std::string range = range_value(request); !range.empty())
    headers += L"Range: " + patchlib::to_utf16(range) + L"\r\n";
  const InFlightSlot slot(request.stop);
  // From the first request on, redirects included: the floor bounds the whole transfer.
  SlowFloor floor(std::chrono::steady_clock::now());

  std::string current = request.url;
  for (int redirects = 0;; ++redirects) {
    const Url url = crack(current);
    if (!url.https)
      fail(request.url, redirects == 0 ? "not an https URL" : "redirected to a URL that is not https: " + current);
    HINTERNET connection = client.connection(request.url, url.host, url.port);
    // WINHTTP_DEFAULT_ACCEPT_TYPES: no Accept header; WINHTTP_FLAG_SECURE: TLS with the default
    // certificate and host name checks, which are never relaxed.
    Internet req(WinHttpOpenRequest(connection, L"GET", url.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!req) fail_last_error(request.url);

    if (!WinHttpSetTimeouts(req.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms)) fail_last_error(request.url);
    // Waiting for the response headers is bounded like every other read.
    WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, const_cast<int*>(&timeout_ms),
                     sizeof timeout_ms);
    enable_http2(req.get());
    // Redirects are followed below, where their status and target are checked.
    set_option(request.url, req.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS);
    // Decompression is off by default; say so, and ignore systems that predate the option.
    DWORD no_decompression = 0;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_DECOMPRESSION, &no_decompression, sizeof no_decompression);

    const std::string proxy = proxy_for_host(client.proxy(), patchlib::to_utf8(url.host));
    std::wstring proxy_wide = patchlib::to_utf16(proxy);
    if (!proxy.empty()) {
      // https through a named proxy goes as a CONNECT tunnel, so the certificate checked is the host's.
      WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_wide.data(), nullptr};
      if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_PROXY, &info, sizeof info)) fail_last_error(request.url);
    }

    if (request.stop != nullptr && request.stop->load()) stop_transfer();
    DWORD secure_flags = 0;
    WinHttpSetStatusCallback(req.get(), on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    if (!WinHttpSendRequest(req.get(), headers.c_str(), static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0,
                            0, reinterpret_cast<DWORD_PTR>(&secure_flags)) ||
        !WinHttpReceiveResponse(req.get(), nullptr))
      fail_last_error(request.url, secure_flags);

    InFlight::instance().note_protocol(req.get());
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      fail_last_error(request.url);

    if (is_followed_redirect(status)) {
      const std::string location = patchlib::to_utf8(header(req.get(), WINHTTP_QUERY_LOCATION));
      if (location.empty()) fail(request.url, "HTTP " + std::to_string(status) + " without a Location");
      if (redirects == MAX_REDIRECTS) fail(request.url, "more than " + std::to_string(MAX_REDIRECTS) + " redirects");
      current = resolve_location(current, location);
      if (!patchlib::starts_with_ignoring_ascii_case(current, "https://"))
        fail(request.url, "redirected to a URL that is not https: " + current);
      continue;
    }
    if (status < 200 || status > 299) fail(request.url, "HTTP " + std::to_string(status), static_cast<int>(status));

    const std::optional<std::uint64_t> announced = announced_length(req.get());
    on_start(ResponseHead{static_cast<int>(status), announced,
                          patchlib::to_utf8(header(req.get(), WINHTTP_QUERY_CONTENT_RANGE))});
    std::vector<std::byte> buffer(READ_PIECE);
    std::uint64_t received = 0;
    // The end of the body: short of its Content-Length only when the host closed the connection.
    const auto body_ended = [&] {
      if (announced && received < *announced)
        throw BodyCutShort("cannot fetch '" + request.url + "': the connection closed after " +
                           std::to_string(received) + " of " + std::to_string(*announced) + " bytes");
    };
    for (;;) {
      // Asked first what has arrived, so a read never waits to fill its buffer (Wine's does):
      // a trickle comes back here piece by piece, where the floor can see it.
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(req.get(), &available)) fail_last_error(request.url);
      // Looked at between reads: a stalled read ends at its own time-out.
      if (request.stop != nullptr && request.stop->load()) stop_transfer();
      if (available == 0) return body_ended();
      DWORD read = 0;
      if (!WinHttpReadData(req.get(), buffer.data(), std::min(available, READ_PIECE), &read))
        fail_last_error(request.url);
      if (read == 0) return body_ended();
      received += read;
      on_piece(std::span<const std::byte>(buffer.data(), read));
      if (request.budget != nullptr) {
        request.budget->take(read);
        wait_for_budget(request.budget->spent_until(), request.stop);
      }
      const auto now = std::chrono::steady_clock::now();
      floor.add(read, now);
      if (floor.too_slow(now))
        fail(request.url, patchlib::win_error_text(ERROR_WINHTTP_TIMEOUT) + " (under " +
                              std::to_string(SLOW_FLOOR_BYTES_PER_SECOND) + " bytes/s for " +
                              std::to_string(SLOW_FLOOR_WINDOW.count()) + " s)");
    }
  }
}

}  // namespace

void http_fetch(const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
  std::vector<std::byte> chunk;
  const auto gather = [&](std::span<const std::byte> piece) {
    // Reserved on the first piece only: an error response or an empty body costs no buffer.
    if (chunk.capacity() < patchlib::IO_BLOCK) chunk.reserve(patchlib::IO_BLOCK);
    while (!piece.empty()) {
      const std::size_t take = std::min(piece.size(), patchlib::IO_BLOCK - chunk.size());
      chunk.insert(chunk.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
      piece = piece.subspan(take);
      if (chunk.size() == patchlib::IO_BLOCK) {
        on_chunk(chunk);
        chunk.clear();
      }
    }
  };
  try {
    fetch_pieces(request, on_start, gather);
  } catch (const HttpError&) {
    // A body cut by a reset or a time-out is continued from what reached the file, so the
    // bytes that did arrive are handed on before the failure.
    if (!chunk.empty()) on_chunk(chunk);
    throw;
  }
  if (!chunk.empty()) on_chunk(chunk);
}

}  // namespace patcher
