// SHA-256 of a file, read in detail::CHUNK pieces through one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace patchlib {

/// Hashing progress: called with the byte count of each chunk just hashed (an increment).
using HashProgressFn = std::function<void(std::uint64_t)>;

/// The SHA-256 of the file's bytes, 64 lower-case hex digits. `progress`, when given, is called
/// once per chunk read, so the calls of one file add up to its size (none for an empty file).
/// Throws Error "cannot open '<path>': <reason>" or "cannot read '<path>': <reason>", and
/// "cannot hash '<path>': not a regular file" for pipes, devices and folders.
std::string sha256_file(const std::filesystem::path& path, const HashProgressFn& progress = {});

/// The same, reading through `buffer` (at least detail::CHUNK bytes) for callers that hash many files.
std::string sha256_file(const std::filesystem::path& path, const HashProgressFn& progress, std::span<std::byte> buffer);

}  // namespace patchlib
