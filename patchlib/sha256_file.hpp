// SHA-256 of a file read through one buffer, and of the copy made as it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "patchlib/io_block.hpp"
#include "patchlib/sha256.hpp"

namespace patchlib {

/// Hashing progress: called with the byte count of each chunk just hashed (an increment).
using HashProgressFn = std::function<void(std::uint64_t)>;

/// The smallest buffer that the calls below take.
inline constexpr std::size_t HASH_BUFFER_MIN = 65536;

/// The SHA-256 of the file's bytes, 64 lower-case hex digits, read through `buffer`
/// (HASH_BUFFER_MIN bytes or more, the most one read takes), which a caller that hashes many
/// files keeps. `progress`, when given, is called once per chunk read, so the calls of one file
/// add up to its size (none for an empty file). Throws Error "cannot open '<path>': <reason>" or
/// "cannot read '<path>': <reason>", and "cannot hash '<path>': not a regular file" for pipes,
/// devices and folders.
std::string sha256_file(const std::filesystem::path& path, const HashProgressFn& progress, std::span<std::byte> buffer);

/// A file's digest and the number of bytes that went into it.
struct FileDigest {
  Sha256Digest sha256{};
  std::uint64_t size = 0;
};

/// Each chunk of a file, after it was hashed, in the buffer it was read into.

/// The same as sha256_file, with the byte count, handing every chunk to `on_chunk` (when given)
/// as well, in order and one call at a time. For a large file that call runs on a thread of its
/// own while the next chunks are read and hashed; otherwise on the caller's, before `progress`.
/// Throws what `on_chunk` throws.
FileDigest sha256_file_digest(const std::filesystem::path& path, const HashProgressFn& progress,
                              std::span<std::byte> buffer, const BytesFn& on_chunk = {});

/// Copies `from` to `to` (created fresh, with `perms`, or `from`'s permissions) and returns the digest of the
/// bytes the copy holds, so that the copy holds exactly the bytes of the digest even if `from`
/// changes meanwhile: where the file system clones files (a reflink), the clone is made first and
/// then hashed (nothing but this call writes it); otherwise each chunk is hashed and written from
/// the one buffer it was read into (for a large file, the writing on a thread of its own).
/// `buffer` as for sha256_file; `on_chunk` as for sha256_file_digest, with every chunk of the
/// copy's bytes. Throws as sha256_file does, and Error "cannot write '<to>': <reason>".
FileDigest copy_hashing(const std::filesystem::path& from, const std::filesystem::path& to,
                        const HashProgressFn& progress, std::span<std::byte> buffer, const BytesFn& on_chunk = {},
                        const std::optional<std::filesystem::perms>& perms = std::nullopt);

}  // namespace patchlib
