// One verified download: body -> ".part" (hashed on the way) -> one rename over the target.
#include "patcher/engine/download.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/sha256.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::error_code last_errno() { return {errno, std::generic_category()}; }

File create_or_truncate(const fs::path& path) {
#ifdef _WIN32
  File f(_wfopen(path.c_str(), L"wb"));
#else
  File f(std::fopen(path.c_str(), "wb"));
#endif
  if (!f) patchlib::throw_file_error("cannot write", path, last_errno());
  return f;
}

patchlib::Error verification_error(const fs::path& dest) {
  return patchlib::Error("下載校驗失敗（sha256 不符）：" + patchlib::path_to_utf8(dest.filename()));
}

}  // namespace

void download_file(const std::string& url, const fs::path& dest, std::string_view expected_sha,
                   std::uint64_t expected_size, const std::function<void(std::uint64_t, std::uint64_t)>& on_progress,
                   const FetchFn& fetch) {
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
  fs::path part = dest;
  part += ".part";

  File out;
  patchlib::Sha256 digest = patchlib::sha256_begin();
  std::uint64_t done = 0;
  // The ".part" is opened only once the answer is a success, so a request that fails before
  // its body leaves an earlier ".part" as it was.
  const auto on_start = [&] {
    out = create_or_truncate(part);
    digest = patchlib::sha256_begin();
    done = 0;
  };
  const auto on_chunk = [&](std::span<const std::byte> chunk) {
    // A body that runs more than a chunk past the listed size can never verify: stop reading,
    // so a broken or hostile host cannot fill the disk through one ".part".
    const std::uint64_t received = done + chunk.size();
    if (received > expected_size && received - expected_size > patchlib::_CHUNK) {
      out.reset();
      std::error_code ignored;
      fs::remove(part, ignored);
      throw verification_error(dest);
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size())
      patchlib::throw_file_error("cannot write", part, last_errno());
    patchlib::sha256_update(digest, chunk);
    done += chunk.size();
    if (on_progress) on_progress(done, expected_size);
  };
  fetch(HttpRequest{url, /*no_cache=*/false, std::chrono::seconds(60)}, on_start, on_chunk);
  if (!out) on_start();  // a fetch that reported no start delivered no body either

  const int closed = std::fclose(out.release());
  if (closed != 0) patchlib::throw_file_error("cannot write", part, last_errno());

  if (patchlib::sha256_hex(digest) != expected_sha) {
    std::error_code ignored;  // the verification error is the one to report
    fs::remove(part, ignored);
    throw verification_error(dest);
  }
  // One rename replaces the old file, so it never goes missing between a delete and a rename;
  // a target that cannot be replaced (busy, read-only) fails here and the ".part" stays.
  std::error_code ec;
  fs::rename(part, dest, ec);
  if (ec)
    throw patchlib::Error("cannot rename '" + patchlib::path_to_utf8(part) + "' to '" + patchlib::path_to_utf8(dest) +
                          "': " + ec.message());
}

}  // namespace patcher
