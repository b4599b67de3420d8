// What a ".part" left by an earlier attempt or run holds, read back so a download can go on
// from its end instead of from byte 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "patchlib/file_io.hpp"
#include "patchlib/sha256.hpp"

namespace patcher {

/// A ".part" opened for reading and writing, read to its end: `digest` has been fed its
/// `length` bytes, and `file` stands at its end, ready to append.
struct PartOnDisk {
  patchlib::File file;
  std::uint64_t length = 0;
  patchlib::Sha256 digest;
};

/// The ".part" at `path`, hashed, when it is a plain file (patchlib::open_existing_for_update)
/// of at most `max_length` bytes; none when there is no such file or it is longer (its bytes
/// are then of no use: the download starts afresh). Throws patchlib::Error "cannot read
/// '<path>': <reason>" when reading fails.
std::optional<PartOnDisk> read_part(const std::filesystem::path& path, std::uint64_t max_length);

}  // namespace patcher
