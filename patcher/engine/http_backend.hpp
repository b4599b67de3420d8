// The part of the HTTPS client that each platform provides (http_curl.cpp, http_winhttp.cpp);
// http.cpp builds `http_fetch` on it.
#pragma once

#include "patcher/engine/http.hpp"

namespace patcher {

/// Does what `http_fetch` promises, except that the body arrives in the transport's own pieces,
/// of any size (libcurl: at most 16 KiB), which `http_fetch` gathers into 1 MiB chunks.
void http_fetch_pieces(const HttpRequest& request, const ResponseStartFn& on_start, const BodyChunkFn& on_piece);

}  // namespace patcher
