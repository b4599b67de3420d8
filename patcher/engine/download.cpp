// One verified download: body -> ".part" (written and hashed on the way, on a second thread
// while the next chunk arrives) -> put in the target's place, by one rename.
#include "patcher/engine/download.hpp"

#include <cstdio>
#include <deque>
#include <optional>
#include <system_error>

#include "patcher/engine/chunk_writer.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

patchlib::Error verification_error(const fs::path& dest) {
  return patchlib::Error("下載校驗失敗（sha256 不符）：" + patchlib::path_to_utf8(dest.filename()));
}

}  // namespace

void download_file(const std::string& url, const fs::path& dest, std::string_view expected_sha,
                   std::uint64_t expected_size, const std::function<void(std::uint64_t, std::uint64_t)>& on_progress,
                   const FetchFn& fetch, const PlaceFn& place) {
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
  fs::path part = dest;
  part += ".part";

  patchlib::File out;
  // Declared after `out`, so the writer has stopped before the file closes on any path.
  std::optional<ChunkWriter> writer;
  std::uint64_t received = 0;
  // Ends of the chunks handed to the writer and not yet reported, oldest first: progress
  // follows the bytes written, in order, on the caller's thread.
  std::deque<std::uint64_t> unreported;
  bool began = false;  // this download has created its ".part"
  const auto report_written = [&] {
    for (std::size_t n = writer->take_written(); n > 0; --n) {
      const std::uint64_t done = unreported.front();
      unreported.pop_front();
      if (on_progress) on_progress(done, expected_size);
    }
  };
  // The ".part" is opened only once the answer is a success, so a request that fails before
  // its body leaves an earlier ".part" as it was. It is created fresh: a link planted at its
  // name is replaced, never written through.
  const auto on_start = [&](std::optional<std::uint64_t>) {
    writer.reset();
    out = patchlib::create_fresh_file(part);
    began = true;
    writer.emplace(out.get(), part);
    received = 0;
    unreported.clear();
  };
  const auto on_chunk = [&](std::span<const std::byte> chunk) {
    // A body that runs more than a chunk past the listed size can never verify: stop reading,
    // so a broken or hostile host cannot fill the disk through one ".part".
    received += chunk.size();
    if (received > expected_size && received - expected_size > patchlib::detail::CHUNK) throw verification_error(dest);
    writer->push(chunk);
    unreported.push_back(received);
    report_written();
  };
  try {
    fetch(HttpRequest{url, /*no_cache=*/false, std::chrono::seconds(60)}, on_start, on_chunk);
    if (!out) on_start(std::nullopt);  // a fetch that reported no start delivered no body either
    writer->finish();
    report_written();
    const std::string digest = writer->hex_digest();
    writer.reset();
    if (std::fclose(out.release()) != 0) patchlib::throw_file_error("cannot write", part, patchlib::last_errno());
    // The length counts as much as the digest: a file of another size would be needed again
    // on every run, since planning compares sizes.
    if (digest != expected_sha || received != expected_size) throw verification_error(dest);
  } catch (...) {
    // A ".part" that this download began is of no use once it failed (nothing resumes it),
    // and a large one could fill the disk: it goes, whatever the failure was.
    if (began) {
      writer.reset();
      out.reset();
      std::error_code ignored;  // the download's own error is the one to report
      fs::remove(part, ignored);
    }
    throw;
  }
  place(part, dest);
}

}  // namespace patcher
