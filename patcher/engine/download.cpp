// One verified download: what the ".part" already holds -> filled from the host -> checked,
// fetched again from byte 0 when the check fails -> put in the target's place, by one rename.
#include "patcher/engine/download.hpp"

#include <optional>
#include <system_error>

#include "patcher/engine/delta_fill.hpp"
#include "patcher/engine/fill_part.hpp"
#include "patcher/engine/part_file.hpp"
#include "patchlib/error.hpp"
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
                   const FetchFn& fetch, const PlaceFn& place, const SleepFn& sleep,
                   const DeltaSource& delta_source) {
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
  fs::path part = dest;
  part += ".part";
  // The length counts as much as the digest: a file of another size would be needed again on
  // every run, since planning compares sizes.
  const auto verified = [&](const FilledPart& filled) {
    return filled.length == expected_size && filled.digest == expected_sha;
  };

  std::optional<PartOnDisk> have = read_part(part, expected_size);
  if (have) {
    const std::uint64_t held = have->length;
    if (held == expected_size) {
      // Complete already (the earlier run ended between its last byte and the rename).
      const bool complete = patchlib::sha256_hex(have->digest) == expected_sha;
      have.reset();  // closed before the rename
      if (complete) {
        place(part, dest);
        return;
      }
    } else if (held == 0) {
      have.reset();  // nothing to continue
    }
  }

  // Most of a large file's bytes are usually on disk already, in its old version.
  if (!delta_source.index_url.empty() && delta_applies(dest, expected_size)) {
    const DeltaFetch delta{delta_source, url, dest, part, expected_size};
    const std::optional<FilledPart> built = fill_part_from_delta(delta, std::move(have), on_progress, fetch, sleep);
    if (built && verified(*built)) {
      place(part, dest);
      return;
    }
    have.reset();  // whatever the delta left is no use: the whole file from byte 0
  }

  PartFetch what{url, part, expected_size, /*no_cache=*/false};
  FilledPart filled = fill_part(what, std::move(have), on_progress, fetch, sleep);
  // The object may have changed between the runs (or responses) whose bytes were joined.
  if (!verified(filled) && filled.joined) filled = fill_part(what, std::nullopt, on_progress, fetch, sleep);
  if (!verified(filled)) {
    what.no_cache = true;
    filled = fill_part(what, std::nullopt, on_progress, fetch, sleep);
  }
  if (!verified(filled)) {
    std::error_code ignored;  // the verification error is the one to report
    fs::remove(part, ignored);
    throw verification_error(dest);
  }
  place(part, dest);
}

}  // namespace patcher
