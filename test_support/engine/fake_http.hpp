// A stand-in for the HTTPS client: serves bodies from a map, records every request, and fails
// on request, before the body or inside it.
#pragma once

#include <climits>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "patcher/engine/http.hpp"
#include "patchlib/io_block.hpp"

namespace test_support {

class FakeHttp {
 public:
  /// Answers `url` with `body`, in chunks of 1 MiB like the real client; a range request from
  /// byte N gets 206 with the rest ("bytes N-{last}/{size}"), or up to byte M when it asks
  /// "bytes=N-M", or HttpError 416 when N is not below the size.
  void serve(const std::string& url, std::string body);
  /// Range requests of `url` get `status` with `content_range` instead: 200 sends the whole
  /// body, another 2xx the rest from N, any other status fails before the body.
  void answer_ranges(const std::string& url, int status, std::string content_range = "");
  /// Requests of `url` without "Cache-Control: no-cache" get `body` instead of the one served,
  /// as from a cache in front of the host that still holds an older object.
  void serve_stale(const std::string& url, std::string body);
  /// The first `times` requests of `url` fail before any body with HttpError
  /// "<message> (request k)", k counting that URL's requests from 1; a message "HTTP <n>..."
  /// gives the error status n.
  void fail_first(const std::string& url, int times, const std::string& message = "HTTP 404");
  /// The first `times` requests of `url` (every one by default) deliver at most `bytes` bytes of
  /// their body, then fail with HttpError "connection reset".
  void reset_after(const std::string& url, std::size_t bytes, int times = INT_MAX);
  /// As reset_after, but the host closes the connection cleanly: BodyCutShort.
  void close_after(const std::string& url, std::size_t bytes, int times = INT_MAX);

  /// The fetch to hand to engine code; it refers to this object. It may be called from several
  /// threads at once (the routes set up before).
  patcher::FetchFn fetch();
  /// Every request so far, in order (failed ones included).
  const std::vector<patcher::HttpRequest>& requests() const { return requests_; }
  /// The URLs of requests(), in order.
  std::vector<std::string> urls() const;

 private:
  struct Route {
    std::optional<std::string> body;
    std::optional<std::string> stale;
    int fail_first = 0;
    std::string fail_message;
    std::optional<std::size_t> reset_after;
    int resets = 0;
    bool clean_close = false;  // the cut is a close, not a reset
    std::optional<patcher::ResponseHead> range_answer;
    int requests = 0;
  };
  void answer(const patcher::HttpRequest& request, const patcher::ResponseStartFn& on_start,
              const patcher::BytesFn& on_chunk);

  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();  // movable, as the tests reset hosts
  std::map<std::string, Route> routes_;
  std::vector<patcher::HttpRequest> requests_;
};

}  // namespace test_support
