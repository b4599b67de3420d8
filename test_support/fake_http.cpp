/*
 * Plays scripted HTTP answers: the setup methods fill one route per URL, where they combine, and
 * the callable from fetch() finds the route and either throws or streams the body through the
 * caller's callbacks. No lock guards the routes and the request log, so fetches must not overlap
 * across threads.
 */
#include "test_support/fake_http.hpp"

#include <algorithm>
#include <span>

namespace test_support {

void FakeHttp::serve(const std::string& url, std::string body) { routes_[url].body = std::move(body); }

void FakeHttp::fail_first(const std::string& url, int times, const std::string& message) {
  Route& r = routes_[url];
  r.fail_first = times;
  r.fail_message = message;
}

void FakeHttp::reset_after(const std::string& url, std::size_t bytes) { routes_[url].reset_after = bytes; }

patcher::FetchFn FakeHttp::fetch() {
  return [this](const patcher::HttpRequest& request, const patcher::ResponseStartFn& on_start,
                const patcher::BodyChunkFn& on_chunk) { answer(request, on_start, on_chunk); };
}

std::vector<std::string> FakeHttp::urls() const {
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.url);
  return out;
}

void FakeHttp::answer(const patcher::HttpRequest& request, const patcher::ResponseStartFn& on_start,
                      const patcher::BodyChunkFn& on_chunk) {
  requests_.push_back(request);
  const auto found = routes_.find(request.url);
  if (found == routes_.end()) throw patcher::HttpError("HTTP 404 for " + request.url);
  Route& r = found->second;
  const int k = ++r.requests;
  if (k <= r.fail_first) throw patcher::HttpError(r.fail_message + " (request " + std::to_string(k) + ")");
  // Reached when a route was set up to fail or reset but never given a body.
  if (!r.body) throw patcher::HttpError("HTTP 404 for " + request.url);

  const std::string& body = *r.body;
  // Announces the full size even when the body is about to be cut, so the caller can tell that
  // bytes are lacking.
  on_start(body.size());
  const std::size_t end = std::min(body.size(), r.reset_after.value_or(body.size()));
  constexpr std::size_t CHUNK = 1048576;
  for (std::size_t at = 0; at < end; at += CHUNK) {
    const std::size_t n = std::min(CHUNK, end - at);
    on_chunk(std::as_bytes(std::span<const char>(body.data() + at, n)));
  }
  // A limit equal to the body's size or above it delivers everything and does not fail.
  if (r.reset_after && *r.reset_after < body.size()) throw patcher::HttpError("connection reset");
}

}  // namespace test_support
