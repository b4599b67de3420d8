// Reading a ".part" back in 1 MiB pieces, the SHA-256 fed on the way.
#include "patcher/engine/part_file.hpp"

#include <cstdio>
#include <vector>

#include "patchlib/error.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/manifest.hpp"

namespace patcher {

std::optional<PartOnDisk> read_part(const std::filesystem::path& path, std::uint64_t max_length) {
  patchlib::File file = patchlib::open_existing_for_update(path);
  if (!file) return std::nullopt;
  PartOnDisk part{std::move(file), 0, patchlib::sha256_begin()};
  std::vector<std::byte> buffer(patchlib::IO_BLOCK);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), part.file.get());
    if (n > 0) {
      part.length += n;
      if (part.length > max_length) return std::nullopt;  // stop reading: it is fetched afresh anyway
      patchlib::sha256_update(part.digest, std::span(buffer.data(), n));
    }
    if (n < buffer.size()) break;
  }
  if (std::ferror(part.file.get())) patchlib::throw_file_error("cannot read", path, patchlib::last_errno());
    // A stream that was read must be positioned before it is written; the 64-bit seek, since
    // the C runtime's plain one fails past 2 GiB on Windows.
#ifdef _WIN32
  if (_fseeki64(part.file.get(), 0, SEEK_END) != 0)
#else
  if (fseeko(part.file.get(), 0, SEEK_END) != 0)
#endif
    patchlib::throw_file_error("cannot read", path, patchlib::last_errno());
  return part;
}

}  // namespace patcher
