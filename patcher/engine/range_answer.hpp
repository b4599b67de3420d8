// What the answer to "Range: bytes=N-" says to do with the bytes already in a ".part".
#pragma once

#include <cstdint>

#include "patcher/engine/http.hpp"

namespace patcher {

enum class RangeAnswer {
  append,      // 206 with exactly the rest: bytes N to the end of an object of the listed size
  whole_body,  // 200: the host ignored the range and sends the object from its first byte
  surprise,    // anything else (a range that does not fit, another object size, another 2xx)
};

/// Judges the 2xx `head` that answered a request for bytes `from` onwards of an object listed
/// with `size` bytes. Content-Range must read "bytes {from}-{size - 1}/{size}" (the unit in any
/// letter case).
RangeAnswer judge_range_answer(const ResponseHead& head, std::uint64_t from, std::uint64_t size);

/// Whether `head` is a 206 whose Content-Range reads exactly "bytes {first}-{last}/{size}" (the
/// unit in any letter case): the answer to "Range: bytes={first}-{last}" of that object.
bool answers_range(const ResponseHead& head, std::uint64_t first, std::uint64_t last, std::uint64_t size);

}  // namespace patcher
