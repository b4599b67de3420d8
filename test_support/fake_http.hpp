// A stand-in for the HTTPS client: serves bodies from a map, records every request, and fails
// on request, before the body or inside it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "patcher/engine/http.hpp"

namespace test_support {

class FakeHttp {
 public:
  /// Answers `url` with `body`, in chunks of 1 MiB like the real client.
  void serve(const std::string& url, std::string body);
  /// The first `times` requests of `url` fail before any body with HttpError
  /// "<message> (request k)", k counting that URL's requests from 1.
  void fail_first(const std::string& url, int times, const std::string& message = "HTTP 404");
  /// Requests of `url` deliver its first `bytes` bytes, then fail with HttpError "connection reset".
  void reset_after(const std::string& url, std::size_t bytes);

  /// The fetch to hand to engine code; it refers to this object.
  patcher::FetchFn fetch();
  /// Every request so far, in order (failed ones included).
  const std::vector<patcher::HttpRequest>& requests() const { return requests_; }
  /// The URLs of requests(), in order.
  std::vector<std::string> urls() const;

 private:
  struct Route {
    std::optional<std::string> body;
    int fail_first = 0;
    std::string fail_message;
    std::optional<std::size_t> reset_after;
    int requests = 0;
  };
  void answer(const patcher::HttpRequest& request, const patcher::ResponseStartFn& on_start,
              const patcher::BodyChunkFn& on_chunk);

  std::map<std::string, Route> routes_;
  std::vector<patcher::HttpRequest> requests_;
};

}  // namespace test_support
