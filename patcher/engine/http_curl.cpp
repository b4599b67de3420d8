// The HTTPS client on libcurl (OpenSSL). Every transfer of the process runs on one multi
// handle (curl_multi.hpp), so requests made side by side share the host's connections and one
// after another reuse the same one.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patcher/engine/curl_multi.hpp"
#include "patcher/engine/http.hpp"
#include "patcher/engine/http_rules.hpp"
#include "patchlib/ascii_case.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/manifest.hpp"

extern char** environ;

namespace patcher {
namespace {

using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

using patchlib::IO_BLOCK;

/// Body blocks of one transfer in memory at once: one being handed on by the caller's thread
/// while the driver receives into the other, so receiving never waits for the disk unless the
/// disk is the slower.
constexpr std::size_t BODY_BLOCKS = 2;

/// One request. The callbacks run on the driver's thread; the caller's thread waits in
/// http_fetch and hands on what they leave under the driver's lock: the response's head, then
/// the body, exactly one chunk at a time.
struct Transfer {
  const HttpRequest& request;
  CurlJob job{};

  // Guarded by the driver's lock.
  std::optional<ResponseHead> head{};  // the final 2xx response's, until handed on
  /// Arrived and not yet handed on, oldest first: whole chunks but the last. With the one the
  /// caller's thread holds, at most BODY_BLOCKS chunks.
  std::deque<std::vector<std::byte>> body{};
  bool handing_on = false;         // the caller's thread holds a chunk taken from `body`
  std::vector<std::byte> spare{};  // the last chunk handed on, its memory kept for the next
  /// An exception that must not unwind through libcurl's C frames (a failed status): thrown
  /// on the caller's thread once the transfer has ended.
  std::exception_ptr error{};

  // The driver's thread alone.
  long status = 0;
  bool has_location = false;
  std::string content_range{};  // of the response whose header lines are being read
  bool started = false;
  bool paused = false;  // `body` has no room for the piece offered, or the budget is spent; libcurl keeps it
  /// The read time-out: when a connection is ready (new or reused), then whenever bytes arrive.
  bool connected = false;
  bool timed_out = false;
  bool stopped = false;
  curl_off_t received = 0;
  /// Of the final response's body: announced (Content-Length) and received so far, for the
  /// size of each block.
  std::optional<std::uint64_t> body_announced{};
  std::uint64_t body_received = 0;
  std::chrono::steady_clock::time_point last_activity{};
  /// From the first connection ready on (redirects included), not from the request's making:
  /// a request queued for one of the host's few connections is not slow, only waiting.
  std::optional<SlowFloor> floor{};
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

/// The environment as (name, value) pairs, for the proxy rule. Read for each request, so a
/// change made while the process runs counts from the next one.
std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq != std::string_view::npos) env.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return env;
}

/// The host that `url` names, as libcurl reads it (an IPv6 address in brackets); empty when
/// libcurl cannot read the URL, whose transfer then fails on its own.
std::string host_of(const std::string& url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return {};
  const std::string out(host);
  curl_free(host);
  return out;
}

/// The proxy for a request to `url` as libcurl takes it, or "" to go direct: decided by the
/// proxy rule that the WinHTTP backend applies too, not by libcurl's own reading of no_proxy.
/// The decision is taken for the request's host and holds for the redirects libcurl follows.
std::string proxy_for_request(const std::string& url) {
  const std::optional<ProxyRule> rule = proxy_rule_from_environment(environment());
  if (!rule || goes_direct(*rule, host_of(url))) return {};
  return rule->proxy_as_set;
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
    } else if (line.size() > 14 && patchlib::equals_ignoring_ascii_case(line.substr(0, 14), "content-range:")) {
      transfer.content_range = std::string(trimmed(line.substr(14)));
    } else if (line.size() > 9 && patchlib::equals_ignoring_ascii_case(line.substr(0, 9), "location:")) {
      transfer.has_location = line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos;
    } else if (line == "\r\n" || line == "\n") {
      const long status = transfer.status;
      if (status >= 100 && status < 200) return n;                          // interim response
      if (is_followed_redirect(status) && transfer.has_location) return n;  // libcurl follows it
      if (status < 200 || status > 299) throw status_error(transfer.request.url, status);
      transfer.started = true;
      CURL* easy = transfer.job.easy;
      long version = 0;
      if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK)
        CurlMulti::instance().note_protocol(version);
      curl_off_t length = -1;
      const bool announced =
          curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0;
      if (announced) transfer.body_announced = static_cast<std::uint64_t>(length);
      const std::lock_guard lock(CurlMulti::instance().mutex());
      transfer.head =
          ResponseHead{static_cast<int>(status),
                       announced ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt,
                       transfer.content_range};
      // A body that fits one chunk is handed on with its head once it has all come: one wake-up
      // of the caller's thread for the whole of a small file, not one for each.
      if (!announced || static_cast<std::uint64_t>(length) > IO_BLOCK) transfer.job.changed.notify_all();
    }
  } catch (...) {
    const std::lock_guard lock(CurlMulti::instance().mutex());
    transfer.error = std::current_exception();
    return 0;
  }
  return n;
}

/// Whether `body` holds a whole chunk that the caller's thread may take.
bool chunk_waiting(const Transfer& transfer) {
  return !transfer.body.empty() && transfer.body.front().size() == IO_BLOCK;
}

/// Keeps the body for the caller's thread in chunks of IO_BLOCK, BODY_BLOCKS at most with the one
/// being handed on: once a piece would need one more, libcurl holds it (offered again on resume).
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  note_activity(transfer);
  if (!transfer.started) return n;  // a body that belongs to no final 2xx response
  // Every transfer of a budget is held while it is spent, all until the same time: while one
  // reads, libcurl takes the other streams' data off the connection too, as far as their
  // windows go (megabytes each), so the host's sending stops only once none reads.
  if (ReceiveBudget* budget = transfer.request.budget) {
    // A held transfer is resumed once its stop is set, and ends here.
    if (transfer.request.stop != nullptr && transfer.request.stop->load()) {
      transfer.stopped = true;
      return 0;
    }
    const auto until = budget->spent_until();
    if (std::chrono::steady_clock::now() < until) {
      transfer.paused = true;
      CurlMulti::instance().resume_at(transfer.job, until);
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  const std::lock_guard lock(CurlMulti::instance().mutex());
  std::deque<std::vector<std::byte>>& body = transfer.body;
  const std::size_t last = body.empty() ? IO_BLOCK : body.back().size();
  const std::size_t blocks =
      body.size() + (transfer.handing_on ? 1 : 0) + (n - std::min(n, IO_BLOCK - last) + IO_BLOCK - 1) / IO_BLOCK;
  if (blocks > BODY_BLOCKS) {
    transfer.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer.paused = false;
  const bool was_waiting = chunk_waiting(transfer);
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  for (std::size_t taken = 0; taken < n;) {
    if (body.empty() || body.back().size() == IO_BLOCK) {
      body.push_back(std::exchange(transfer.spare, {}));
      // The block's whole size at once where the length is announced: a small file costs its
      // size, and no block is copied while it grows (nor are the copies left behind to take room).
      if (transfer.body_announced && *transfer.body_announced > transfer.body_received)
        body.back().reserve(std::min<std::uint64_t>(*transfer.body_announced - transfer.body_received, IO_BLOCK));
    }
    std::vector<std::byte>& block = body.back();
    const std::size_t piece = std::min(n - taken, IO_BLOCK - block.size());
    // Otherwise grown as the body comes, up to a chunk (the most it ever holds).
    if (const std::size_t needed = block.size() + piece; needed > block.capacity())
      block.reserve(std::min(std::max(needed, 2 * block.capacity()), IO_BLOCK));
    block.insert(block.end(), bytes + taken, bytes + taken + piece);
    taken += piece;
  }
  transfer.body_received += n;
  if (!was_waiting && chunk_waiting(transfer)) transfer.job.changed.notify_all();
  if (transfer.request.budget != nullptr) transfer.request.budget->take(n);
  return n;
}

/// Called once a connection is ready for the request (after connect and handshake, or on reuse):
/// from here on the read time-out applies; before, the connect time-out does.
int on_connected(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.connected = true;
  note_activity(transfer);
  if (!transfer.floor) transfer.floor.emplace(transfer.last_activity);
  return CURL_PREREQFUNC_OK;
}

/// The read time-out. libcurl's own low-speed limit averages over a window of several seconds,
/// so a stall after fast bytes would be noticed only seconds late; this counts from the last byte.
/// libcurl calls it often while bytes flow and about once a second while idle.
/// The slow floor is checked here too rather than through CURLOPT_LOW_SPEED_LIMIT, whose speed is
/// that of the last few seconds: a burst now and then would keep a trickle alive for ever.
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.request.stop != nullptr && transfer.request.stop->load()) {
    transfer.stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  // Held back by the caller's thread (writing to the disk), not by the host.
  if (transfer.paused) {
    note_activity(transfer);
    return 0;
  }
  if (now_received != transfer.received) {
    if (now_received > transfer.received && transfer.floor)
      transfer.floor->add(static_cast<std::uint64_t>(now_received - transfer.received), now);
    transfer.received = now_received;
    note_activity(transfer);
  }
  if (transfer.floor && transfer.floor->too_slow(now)) {
    transfer.too_slow = true;
    return 1;
  }
  if (!transfer.connected) return 0;
  if (now - transfer.last_activity < transfer.request.timeout) return 0;
  transfer.timed_out = true;
  return 1;
}

}  // namespace

namespace {

/// Sets every option of one request on `curl`. `headers` and `proxy` must outlive the transfer.
void set_options(CURL* curl, Transfer& transfer, curl_slist* headers, const std::string& proxy, char* error_text) {
  const HttpRequest& request = transfer.request;
  const long timeout = static_cast<long>(request.timeout.count());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Both set, so libcurl reads no proxy variable of its own: the rule has decided ("" goes
  // direct), and no host is excepted from the proxy named.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // HTTP/2 where the host offers it (ALPN), and a new request waits for a connection being
  // opened rather than opening one more, so side-by-side requests share one where it multiplexes.
  // Under a budget HTTP/1.1: libcurl takes an HTTP/2 stream's data off the connection whether
  // it is paused or not, as far as its window goes (32 MiB), while a paused HTTP/1.1 transfer's
  // connection is not read, so the host stops sending.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   request.budget != nullptr ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
  // Per operation, not per request: connecting with the handshake, then any stretch of
  // `timeout` seconds in which not one byte arrives (on_progress).
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // No signals: the driver is a thread of its own.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
}

/// The caller's side of a transfer that the driver runs: hands on the head and each chunk as
/// they come, on this thread, and resumes the transfer when it waits for the room a chunk
/// handed on leaves. Returns once libcurl has finished it; a callback's exception leaves at once.
void hand_on(Transfer& transfer, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
  CurlMulti& driver = CurlMulti::instance();
  std::unique_lock lock(driver.mutex());
  for (;;) {
    transfer.job.changed.wait(lock, [&] { return transfer.head || chunk_waiting(transfer) || transfer.job.done; });
    if (transfer.head) {
      const ResponseHead head = std::move(*transfer.head);
      transfer.head.reset();
      lock.unlock();
      on_start(head);
      lock.lock();
      continue;
    }
    if (!chunk_waiting(transfer)) break;  // done, with less than a chunk left
    std::vector<std::byte> chunk = std::move(transfer.body.front());
    transfer.body.pop_front();
    transfer.handing_on = true;
    lock.unlock();
    on_chunk(chunk);
    lock.lock();
    transfer.handing_on = false;
    chunk.clear();
    transfer.spare = std::move(chunk);
    if (transfer.paused) {
      lock.unlock();
      driver.resume(transfer.job);
      lock.lock();
    }
  }
  std::deque<std::vector<std::byte>> rest = std::move(transfer.body);
  lock.unlock();
  // Also after a failure: a body cut by a reset or a time-out is continued from what reached
  // the file.
  for (const std::vector<std::byte>& chunk : rest)
    if (!chunk.empty()) on_chunk(chunk);
}

}  // namespace

void http_fetch(const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) throw HttpError("cannot start the HTTPS client: " + std::string(curl_easy_strerror(init)));
  CurlMulti& driver = CurlMulti::instance();

  // Exactly these headers. "Accept:" removes libcurl's default one; no CURLOPT_ACCEPT_ENCODING,
  // so nothing is decoded: the bytes hashed are the bytes published.
  curl_slist* raw = nullptr;
  for (const char* header : {"User-Agent: KUVPatcher", "Accept-Encoding: identity", "Accept:"}) {
    raw = curl_slist_append(raw, header);
  }
  if (request.no_cache) raw = curl_slist_append(raw, "Cache-Control: no-cache");
  const std::string range = range_value(request);
  if (!range.empty()) raw = curl_slist_append(raw, ("Range: " + range).c_str());
  const CurlList headers(raw, &curl_slist_free_all);
  if (!headers) throw fetch_error(request.url, curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  const std::string proxy = proxy_for_request(request.url);

  Transfer transfer{.request = request};
  transfer.job.stop = request.stop;
  transfer.job.one_connection_each = request.budget != nullptr;
  transfer.job.easy = driver.take_handle();
  if (transfer.job.easy == nullptr)
    throw HttpError("cannot start the HTTPS client: " + std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  char error_text[CURL_ERROR_SIZE] = {};
  set_options(transfer.job.easy, transfer, headers.get(), proxy, error_text);

  driver.start(transfer.job);
  try {
    hand_on(transfer, on_start, on_chunk);
  } catch (...) {
    driver.finish(transfer.job);
    driver.give_back(transfer.job.easy);
    throw;
  }
  driver.finish(transfer.job);
  curl_easy_setopt(transfer.job.easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));  // the buffer dies here
  driver.give_back(transfer.job.easy);

  const long timeout = static_cast<long>(request.timeout.count());
  const CURLcode result = transfer.job.result;
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (transfer.stopped || transfer.job.stopped_waiting) throw TransferStopped();
  if (transfer.too_slow) {
    throw fetch_error(request.url, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + " (under " +
                                       std::to_string(SLOW_FLOOR_BYTES_PER_SECOND) + " bytes/s for " +
                                       std::to_string(SLOW_FLOOR_WINDOW.count()) + " s)");
  }
  if (transfer.timed_out) {
    throw fetch_error(request.url, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + " (no data for " +
                                       std::to_string(timeout) + " s)");
  }
  // The host closed the connection before the announced length: a cut, like a reset.
  if (result == CURLE_PARTIAL_FILE && transfer.started)
    throw BodyCutShort(fetch_error(request.url, curl_easy_strerror(result)).what());
  if (result != CURLE_OK) {
    std::string why = curl_easy_strerror(result);
    if (error_text[0] != '\0') why += std::string(" (") + error_text + ")";
    throw fetch_error(request.url, why);
  }
  if (!transfer.started) throw status_error(request.url, transfer.status);
}

}  // namespace patcher
