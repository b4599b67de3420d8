// File hashing on C stdio (unbuffered, so each 1 MiB read goes straight into our buffer).
#include "patchlib/sha256_file.hpp"

#include <cassert>
#include <cstdio>
#include <vector>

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

std::string sha256_file(const fs::path& path, const HashProgressFn& progress, std::span<std::byte> buffer) {
  assert(buffer.size() >= detail::CHUNK);
  // Opening a pipe would wait for a writer and a device may never end: hash regular files only.
  // A missing target (a dangling link) falls through to the open, which names the reason.
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::exists(st) && !fs::is_regular_file(st))
    throw Error("cannot hash '" + path_to_utf8(path) + "': not a regular file");
  const File f = open_file(path, FileMode::read);
  if (!f) throw_file_error("cannot open", path, last_errno());
  std::setvbuf(f.get(), nullptr, _IONBF, 0);

  Sha256 h = sha256_begin();
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, detail::CHUNK, f.get());
    if (std::ferror(f.get())) throw_file_error("cannot read", path, last_errno());
    if (n == 0) break;
    sha256_update(h, buffer.first(n));
    if (progress) progress(n);
  }
  return sha256_hex(h);
}

}  // namespace patchlib
