// File hashing on C stdio (unbuffered, so each 1 MiB read goes straight into our buffer), and
// copying while hashing.
#include "patchlib/sha256_file.hpp"

#include <cassert>
#include <cstdio>
#include <vector>

#include "patchlib/copy_sink.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/sha256.hpp"

namespace fs = std::filesystem;

namespace patchlib {

std::string sha256_file(const fs::path& path, const HashProgressFn& progress) {
  std::vector<std::byte> buffer(detail::CHUNK);
  return sha256_file(path, progress, buffer);
}

namespace {

// Opening a pipe would wait for a writer and a device may never end: hash regular files only.
// A missing target (a dangling link) falls through to the open, which names the reason.
void check_hashable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::exists(st) && !fs::is_regular_file(st))
    throw Error("cannot hash '" + path_to_utf8(path) + "': not a regular file");
}

}  // namespace

std::string sha256_file(const fs::path& path, const HashProgressFn& progress, std::span<std::byte> buffer) {
  return sha256_file_digest(path, progress, buffer).sha256;
}

FileDigest sha256_file_digest(const fs::path& path, const HashProgressFn& progress, std::span<std::byte> buffer,
                              const ChunkFn& on_chunk) {
  assert(buffer.size() >= detail::CHUNK);
  check_hashable(path);
  const File f = open_file(path, FileMode::read);
  if (!f) throw_file_error("cannot open", path, last_errno());
  std::setvbuf(f.get(), nullptr, _IONBF, 0);

  Sha256 h = sha256_begin();
  FileDigest digest;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, detail::CHUNK, f.get());
    if (std::ferror(f.get())) throw_file_error("cannot read", path, last_errno());
    if (n == 0) break;
    sha256_update(h, buffer.first(n));
    digest.size += n;
    if (on_chunk) on_chunk(buffer.first(n));
    if (progress) progress(n);
  }
  digest.sha256 = sha256_hex(h);
  return digest;
}

FileDigest copy_hashing(const fs::path& from, const fs::path& to, const HashProgressFn& progress,
                        std::span<std::byte> buffer, const ChunkFn& on_chunk) {
  check_hashable(from);  // before the copy opens it: a pipe would block there
  std::error_code ec;
  const fs::perms perms = fs::status(from, ec).permissions();
  CopySink sink(to);
  FileDigest digest;
  if (sink.copy_in_system(from)) {
    sink.close();
    digest = sha256_file_digest(to, progress, buffer, on_chunk);
  } else {
    digest = sha256_file_digest(from, progress, buffer, [&](std::span<const std::byte> chunk) {
      sink.write(chunk);
      if (on_chunk) on_chunk(chunk);
    });
    sink.close();
  }
  if (!ec) fs::permissions(to, perms, ec);
  if (ec) throw_file_error("cannot set the permissions of", to, ec);
  return digest;
}

}  // namespace patchlib
