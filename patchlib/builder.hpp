// Building the manifest of a client folder, hashing (and copying) its files on every core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patchlib/json.hpp"
#include "patchlib/sha256_file.hpp"
#include "patchlib/walk.hpp"

namespace patchlib {

/// A hashed file of a client folder.
struct HashedFile {
  std::string rel;
  std::filesystem::path full;
  Sha256Digest sha256{};
  std::uint64_t size = 0;             // the bytes that were hashed
  std::filesystem::path copy;         // with Copying: the copy holding exactly those bytes
  std::filesystem::path chunk_index;  // with ChunkIndexing, for a large file: its encoded chunk index
  std::filesystem::path published;    // with Copying::published: the file found to hold those bytes (no copy)
  std::filesystem::path unlike;       // with Copying::published: the file offered that held other bytes
};

/// With Copying: a file published earlier that may already hold the bytes of a client file, or
/// an empty path when there is none. Called on the hashing workers, several at once.
using PublishedCopyFn = std::function<std::filesystem::path(const ClientFile& file)>;

/// Which files hash_client_files copies while it hashes them, and how: none when `into` is empty.
struct Copying {
  std::filesystem::path into;  // an existing folder
  /// Given the permissions of every copy; otherwise each copy gets its client file's.
  std::optional<std::filesystem::perms> perms{};
  /// When it names a file of the same bytes, no copy is made: the file is compared with the
  /// bytes as they are hashed, and on any difference copied as usual (a second read).
  PublishedCopyFn published{};
  /// Called on the hashing worker with each file once it is hashed and copied, so that moving
  /// copies where they belong runs on every core too; it may change HashedFile::copy and
  /// HashedFile::published. Several run at once.
  std::function<void(HashedFile& file)> place{};
};

/// Which files hash_client_files also cuts into chunks while it hashes them, and where it
/// writes their indexes (write_chunk_index): none when `into` is empty.
struct ChunkIndexing {
  std::filesystem::path into;                     // an existing folder
  std::uint64_t min_size = 0;                     // files of fewer bytes get no index
  std::optional<std::filesystem::perms> perms{};  // of each index; otherwise the system's default
};

namespace detail {
/// Each hashing worker's buffer, and so the most that one of its reads takes. A large file's
/// blocks in flight fill all of it, so the workers' memory grows by this much with each core.
inline constexpr std::size_t WORKER_BUFFER = 512 * 1024;
}  // namespace detail

/// Hashes every file that iter_files(root, ignore_patterns) produces, several files at once on
/// std::thread::hardware_concurrency() workers with one detail::WORKER_BUFFER buffer each.
/// `progress` receives every chunk's length, one call at a time (the caller needs no lock). Returns the files sorted
/// by the bytes of rel, one per rel: where two produce the same rel, the one the walk produced
/// later wins, whatever order the hashing finished in. The first failure (an invalid pattern, a
/// file that cannot be read, an exception from `progress`) stops the work and is thrown.
///
/// With `copying` the worker that hashes a file also copies it (copy_hashing), so the copying
/// runs on every core too: the walk's n-th file to copying.into/n, which HashedFile::copy names;
/// or, where copying.published names a file that holds exactly the bytes hashed, no copy, and
/// HashedFile::published names that file.
///
/// With `indexing`, the chunks of each file of at least `indexing.min_size` bytes are hashed in
/// the same pass, and the index of the bytes hashed goes to indexing.into/n (HashedFile::
/// chunk_index), like the copies not yet flushed to disk. A file that grows to that size while it
/// is read throws Error "'<path>' changed while it was being published; publish again". A symbolic
/// link whose target is missing throws Error "cannot open '<path>': a symbolic link to '<target>',
/// which does not exist".
std::vector<HashedFile> hash_client_files(const std::filesystem::path& root,
                                          const std::vector<std::string>& ignore_patterns,
                                          const HashProgressFn& progress = {}, const Copying& copying = {},
                                          const ChunkIndexing& indexing = {});

/// The manifest document of hashed files: schema, app_name, launch_exe, files and version.
Json manifest_of(const std::vector<HashedFile>& files, std::string_view app_name, std::string_view launch_exe);

}  // namespace patchlib
