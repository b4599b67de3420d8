// Manifest fetch with retries: only network and HTTP failures are retried.
#include "patcher/engine/http_get.hpp"

#include <thread>

namespace patcher {

void sleep_for_real(std::chrono::duration<double> seconds) { std::this_thread::sleep_for(seconds); }

std::string http_get(const std::string& url, std::chrono::seconds timeout, int tries, const FetchFn& fetch,
                     const SleepFn& sleep) {
  HttpRequest request{url, /*no_cache=*/true, timeout};
  for (int attempt = 1;; ++attempt) {
    std::string body;
    try {
      fetch(
          request, [&body] { body.clear(); },
          [&body, &url](std::span<const std::byte> chunk) {
            if (chunk.size() > MAX_MANIFEST_BYTES - body.size())
              throw patchlib::Error("manifest at '" + url + "' is larger than 256 MiB; refusing it");
            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          });
      return body;
    } catch (const HttpError&) {
      // The retry point: a transient network or HTTP failure gets another attempt.
      if (attempt >= tries) throw;
    }
    sleep(std::chrono::duration<double>(1.5 * attempt));
  }
}

}  // namespace patcher
