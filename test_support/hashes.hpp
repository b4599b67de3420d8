// Hashes in one call, as only the tests want them: the library hashes files through a buffer
// its caller keeps, and chunks as they stream by.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "patchlib/chunk_hash.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/sha256_file.hpp"

namespace test_support {

/// patchlib::sha256_file through a buffer of its own of patchlib::IO_BLOCK bytes, so the
/// reads and progress calls are a chunk each.
std::string sha256_file(const std::filesystem::path& path, const patchlib::HashProgressFn& progress = {});

/// The chunk hash of `bytes`, fed to a patchlib::ChunkHasher whole.
patchlib::ChunkHash chunk_hash_of(std::span<const std::byte> bytes);

}  // namespace test_support
