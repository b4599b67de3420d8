// The unit in which files are read and written and bodies are handed on, and the callback that
// takes bytes as they stream by.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace patchlib {

/// Read unit when hashing a file and when downloading one: 1 MiB.
inline constexpr std::size_t IO_BLOCK = 1048576;

/// Takes a span of bytes: a block read or received, in order.
using BytesFn = std::function<void(std::span<const std::byte> bytes)>;

}  // namespace patchlib
