// File hashing on C stdio (unbuffered, so each read goes straight into our buffer), and copying
// while hashing.
#include "patchlib/sha256_file.hpp"

#include <cassert>
#include <cstdio>
#include <utility>
#include <vector>

#include "patchlib/block_ring.hpp"
#include "patchlib/copy_sink.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/sha256.hpp"

namespace fs = std::filesystem;

namespace patchlib {

namespace {

// Opening a pipe would wait for a writer and a device may never end: hash regular files only.
// A missing target (a dangling link) falls through to the open, which names the reason.
void check_hashable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(long_path(path), ec);
  if (fs::exists(st) && !fs::is_regular_file(st))
    throw Error("cannot hash '" + path_to_utf8(path) + "': not a regular file");
}

// A file from this size on is hashed, chunked and written on several threads at once (a thread
// costs more than such stages of a smaller file take).
constexpr std::uint64_t SIDE_BY_SIDE_MIN = 4 * IO_BLOCK;

// Blocks the buffer is cut into then: one being read and hashed while the followers work on
// the others.
constexpr std::size_t SIDE_BY_SIDE_BLOCKS = 4;

// Reads the file once, hashing each block on this thread and then handing it to the followers.
FileDigest read_hashing(const fs::path& path, const HashProgressFn& progress, std::span<std::byte> buffer,
                        std::vector<BytesFn> followers) {
  assert(buffer.size() >= HASH_BUFFER_MIN);
  check_hashable(path);
  std::error_code ec;
  const bool side_by_side = !followers.empty() && fs::file_size(long_path(path), ec) >= SIDE_BY_SIDE_MIN && !ec;
  const File f = open_file(path, FileMode::read);
  if (!f) throw_file_error("cannot open", path, last_errno());
  std::setvbuf(f.get(), nullptr, _IONBF, 0);

  BlockRing ring(buffer, SIDE_BY_SIDE_BLOCKS, std::move(followers), side_by_side);
  Sha256 h = sha256_begin();
  FileDigest digest;
  for (;;) {
    const std::span<std::byte> block = ring.next_free();
    const std::size_t n = std::fread(block.data(), 1, block.size(), f.get());
    if (std::ferror(f.get())) throw_file_error("cannot read", path, last_errno());
    if (n == 0) break;
    sha256_update(h, block.first(n));
    digest.size += n;
    ring.publish(n);
    if (progress) progress(n);
  }
  ring.finish();
  digest.sha256 = sha256_finish(h);
  return digest;
}

}  // namespace

std::string sha256_file(const fs::path& path, const HashProgressFn& progress, std::span<std::byte> buffer) {
  return sha256_to_hex(sha256_file_digest(path, progress, buffer).sha256);
}

FileDigest sha256_file_digest(const fs::path& path, const HashProgressFn& progress, std::span<std::byte> buffer,
                              const BytesFn& on_chunk) {
  std::vector<BytesFn> followers;
  if (on_chunk) followers.push_back(on_chunk);
  return read_hashing(path, progress, buffer, std::move(followers));
}

FileDigest copy_hashing(const fs::path& from, const fs::path& to, const HashProgressFn& progress,
                        std::span<std::byte> buffer, const BytesFn& on_chunk, const std::optional<fs::perms>& given) {
  check_hashable(from);  // before the clone opens it: a pipe would block there
  std::error_code ec;
  const fs::perms perms = given ? *given : fs::status(long_path(from), ec).permissions();
  CopySink sink(to);
  FileDigest digest;
  if (sink.clone_from(from)) {
    // The clone shares the source's blocks, so reading it back is what tells its bytes.
    sink.close();
    digest = sha256_file_digest(to, progress, buffer, on_chunk);
  } else {
    // One read of the source: the copy is written from the very buffers that were hashed.
    std::vector<BytesFn> followers{[&sink](std::span<const std::byte> bytes) { sink.write(bytes); }};
    if (on_chunk) followers.push_back(on_chunk);
    digest = read_hashing(from, progress, buffer, std::move(followers));
    sink.close();
  }
  if (!ec) fs::permissions(long_path(to), perms, ec);
  if (ec) throw_file_error("cannot set the permissions of", to, ec);
  return digest;
}

}  // namespace patchlib
