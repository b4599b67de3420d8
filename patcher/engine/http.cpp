// http_fetch: the backend's body pieces gathered into chunks of exactly `patchlib::detail::CHUNK` bytes, so that
// writing, hashing and progress see one unit on every platform.
#include "patcher/engine/http.hpp"

#include <algorithm>
#include <vector>

#include "patcher/engine/http_backend.hpp"
#include "patchlib/manifest.hpp"

namespace patcher {

void http_fetch(const HttpRequest& request, const ResponseStartFn& on_start, const BodyChunkFn& on_chunk) {
  std::vector<std::byte> chunk;
  const auto gather = [&](std::span<const std::byte> piece) {
    // Reserved on the first piece only: an error response or an empty body costs no buffer.
    if (chunk.capacity() < patchlib::detail::CHUNK) chunk.reserve(patchlib::detail::CHUNK);
    while (!piece.empty()) {
      const std::size_t take = std::min(piece.size(), patchlib::detail::CHUNK - chunk.size());
      chunk.insert(chunk.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
      piece = piece.subspan(take);
      if (chunk.size() == patchlib::detail::CHUNK) {
        on_chunk(chunk);
        chunk.clear();
      }
    }
  };
  try {
    http_fetch_pieces(request, on_start, gather);
  } catch (const HttpError&) {
    // A body cut by a reset or a time-out is continued from what reached the file, so the
    // bytes that did arrive are handed on before the failure.
    if (!chunk.empty()) on_chunk(chunk);
    throw;
  }
  if (!chunk.empty()) on_chunk(chunk);
}

}  // namespace patcher
