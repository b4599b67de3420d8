// Manifest fetch with retries: only network and HTTP failures are retried.
#include "patcher/engine/http_get.hpp"

#include <cstdint>
#include <optional>

namespace patcher {

namespace {

std::string size_text(std::size_t bytes) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  return bytes % MIB == 0 ? std::to_string(bytes / MIB) + " MiB" : std::to_string(bytes) + " bytes";
}

patchlib::Error too_large(const std::string& url, std::size_t max_bytes) {
  return patchlib::Error("manifest at '" + url + "' is larger than " + size_text(max_bytes) + "; refusing it");
}

}  // namespace

void http_get_streamed(const std::string& url, const ResponseStartFn& on_start, const BytesFn& on_chunk,
                       std::chrono::seconds timeout, int tries, const FetchFn& fetch, const SleepFn& sleep,
                       std::size_t max_bytes) {
  const HttpRequest request{.url = url, .no_cache = true, .timeout = timeout};
  for (int attempt = 1;; ++attempt) {
    std::size_t received = 0;
    try {
      fetch(
          request,
          [&](const ResponseHead& head) {
            received = 0;
            if (head.announced_length && *head.announced_length > max_bytes) throw too_large(url, max_bytes);
            on_start(head);
          },
          [&](std::span<const std::byte> chunk) {
            if (chunk.size() > max_bytes - received) throw too_large(url, max_bytes);
            received += chunk.size();
            on_chunk(chunk);
          });
      return;
    } catch (const HttpError&) {
      // The retry point: a transient network or HTTP failure gets another attempt.
      if (attempt >= tries) throw;
    }
    sleep(retry_wait(attempt));
  }
}

}  // namespace patcher
