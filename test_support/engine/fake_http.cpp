/*
 * Plays scripted HTTP answers to engine code. The setup methods write into one route per URL,
 * where several setups combine; the callable from fetch() finds the route, settles failure, body,
 * range and cut, then streams through the caller's callbacks. A mutex covers the request log and
 * the counters while an answer is chosen. The setup methods, requests() and urls() do not take it,
 * so call them before or after concurrent fetches.
 */
#include "test_support/engine/fake_http.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>

namespace test_support {

void FakeHttp::serve(const std::string& url, std::string body) { routes_[url].body = std::move(body); }

void FakeHttp::answer_ranges(const std::string& url, int status, std::string content_range) {
  // The size stays unset, so on_start gets no body length from a scripted range answer.
  routes_[url].range_answer = patcher::ResponseHead{status, std::nullopt, std::move(content_range)};
}

void FakeHttp::serve_stale(const std::string& url, std::string body) { routes_[url].stale = std::move(body); }

void FakeHttp::fail_first(const std::string& url, int times, const std::string& message) {
  Route& r = routes_[url];
  r.fail_first = times;
  r.fail_message = message;
}

void FakeHttp::reset_after(const std::string& url, std::size_t bytes, int times) {
  routes_[url].reset_after = bytes;
  routes_[url].resets = times;
}

void FakeHttp::close_after(const std::string& url, std::size_t bytes, int times) {
  reset_after(url, bytes, times);
  routes_[url].clean_close = true;
}

patcher::FetchFn FakeHttp::fetch() {
  return [this](const patcher::HttpRequest& request, const patcher::ResponseStartFn& on_start,
                const patcher::BytesFn& on_chunk) { answer(request, on_start, on_chunk); };
}

std::vector<std::string> FakeHttp::urls() const {
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.url);
  return out;
}

void FakeHttp::answer(const patcher::HttpRequest& request, const patcher::ResponseStartFn& on_start,
                      const patcher::BytesFn& on_chunk) {
  // The bookkeeping under the lock, the callbacks outside it: requests may come from several
  // threads, and a callback may wait for another request's bytes to be taken.
  std::unique_lock lock(*mutex_);
  requests_.push_back(request);
  const auto found = routes_.find(request.url);
  if (found == routes_.end()) throw patcher::HttpError("HTTP 404 for " + request.url, 404);
  Route& r = found->second;
  const int k = ++r.requests;
  if (k <= r.fail_first) {
    // Skips the five characters of "HTTP " and reads digits up to the first other character: "HTTP
    // 503 busy" gives 503. Any other message gives status 0.
    const int status = r.fail_message.starts_with("HTTP ") ? std::atoi(r.fail_message.c_str() + 5) : 0;
    throw patcher::HttpError(r.fail_message + " (request " + std::to_string(k) + ")", status);
  }
  // A route can exist without a body, for instance when only fail_first was called for the URL.
  if (!r.body) throw patcher::HttpError("HTTP 404 for " + request.url, 404);

  const std::string& body = r.stale && !request.no_cache ? *r.stale : *r.body;
  patcher::ResponseHead head{200, body.size(), ""};
  std::size_t at = 0;
  // Past the range's last byte asked, when it names one.
  std::size_t end = body.size();
  if (request.range_from && request.range_to && *request.range_to < body.size())
    end = static_cast<std::size_t>(*request.range_to + 1);
  if (request.range_from) {
    const std::uint64_t from = *request.range_from;
    if (r.range_answer) {
      head = *r.range_answer;
      if (head.status < 200 || head.status > 299)
        throw patcher::HttpError("HTTP " + std::to_string(head.status), head.status);
    } else if (from >= body.size()) {
      throw patcher::HttpError("HTTP 416", 416);
    } else {
      // Bytes 2 to 5 of a 10-byte body: end is 6, the length 4 and the header "bytes 2-5/10".
      head = {206, end - from,
              "bytes " + std::to_string(from) + "-" + std::to_string(end - 1) + "/" + std::to_string(body.size())};
    }
    if (head.status != 200) {
      // A scripted answer skips the 416 check above, so the start may lie past the body; clamped,
      // it sends nothing.
      at = static_cast<std::size_t>(std::min<std::uint64_t>(from, body.size()));
    } else {
      // A 200 ignores the range: at stays 0 and an end shortened by range_to is restored.
      end = body.size();
    }
  }
  // The limit counts from this answer's first byte: 4 bytes of a range from 2 stop at 6. An answer
  // that fits within it is not cut and uses up none of the resets.
  const bool cut = r.reset_after && r.resets > 0 && at + *r.reset_after < end;
  if (cut) {
    --r.resets;
    end = at + *r.reset_after;
  }
  // Copied while the lock is held. The body is still read by reference afterwards, so its route
  // must not be given a new one during a fetch.
  const bool clean_close = r.clean_close;
  lock.unlock();

  on_start(head);
  constexpr std::size_t IO_BLOCK = 1048576;
  for (; at < end; at += IO_BLOCK) {
    const std::size_t n = std::min(IO_BLOCK, end - at);
    on_chunk(std::as_bytes(std::span<const char>(body.data() + at, n)));
  }
  if (cut && clean_close) throw patcher::BodyCutShort("connection closed short");
  if (cut) throw patcher::HttpError("connection reset");
}

}  // namespace test_support
