// One verified download: what the ".part" already holds -> filled from the host -> checked,
// fetched again from byte 0 when the check fails -> put in the target's place, by one rename.
#include "patcher/engine/download.hpp"

#include <optional>
#include <system_error>

#include "patcher/engine/delta_fill.hpp"
#include "patcher/engine/fill_part.hpp"
#include "patcher/engine/part_file.hpp"
#include "patchlib/error.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

patchlib::Error verification_error(const fs::path& dest) {
  return patchlib::Error("下載校驗失敗（sha256 不符）：" + patchlib::path_to_utf8(dest.filename()));
}

// fill_part, and from `fallback_url` once when the URL answers 404 before any body: then `what`
// names the fallback for the fetches that follow.
FilledPart fill_whole(PartFetch& what, std::optional<PartOnDisk> have, const std::string& fallback_url,
                      const PartProgressFn& on_progress, const Transport& transport) {
  try {
    return fill_part(what, std::move(have), on_progress, transport);
  } catch (const HttpError& error) {
    if (error.status != 404 || fallback_url.empty()) throw;
  }
  what.url = fallback_url;
  // A 404 comes before the ".part" is touched: what it held is still there to continue.
  std::optional<PartOnDisk> kept = read_part(what.part, what.expected_size);
  if (kept && kept->length == 0) kept.reset();
  return fill_part(what, std::move(kept), on_progress, transport);
}

}  // namespace

void download_file(const DownloadTarget& target, const PartProgressFn& on_progress, const Transport& transport,
                   const DeltaSource& delta_source) {
  const fs::path& dest = target.dest;
  if (dest.has_parent_path()) fs::create_directories(patchlib::long_path(dest.parent_path()));
  fs::path part = dest;
  part += ".part";
  // The length counts as much as the digest: a file of another size would be needed again on
  // every run, since planning compares sizes.
  const auto verified = [&](const FilledPart& filled) {
    return filled.length == target.size && filled.digest == target.sha256;
  };

  std::optional<PartOnDisk> have = read_part(part, target.size);
  if (have) {
    const std::uint64_t held = have->length;
    if (held == target.size) {
      // Complete already (the earlier run ended between its last byte and the rename).
      const bool complete = patchlib::sha256_finish(have->digest) == target.sha256;
      have.reset();  // closed before the rename
      if (complete) {
        target.place(part, dest);
        return;
      }
    } else if (held == 0) {
      have.reset();  // nothing to continue
    }
  }

  // Most of a large file's bytes are usually on disk already, in its old version.
  if (!delta_source.index_url.empty() && delta_applies(dest, target.size)) {
    const DeltaFetch delta{delta_source, target.url, dest, part, target.size};
    const std::optional<FilledPart> built = fill_part_from_delta(delta, std::move(have), on_progress, transport);
    if (built && verified(*built)) {
      target.place(part, dest);
      return;
    }
    have.reset();  // whatever the delta left is no use: the whole file from byte 0
  }

  PartFetch what{target.url, part, target.size, /*no_cache=*/false};
  FilledPart filled = fill_whole(what, std::move(have), target.fallback_url, on_progress, transport);
  // The object may have changed between the runs (or responses) whose bytes were joined.
  if (!verified(filled) && filled.joined) filled = fill_part(what, std::nullopt, on_progress, transport);
  if (!verified(filled)) {
    what.no_cache = true;
    filled = fill_part(what, std::nullopt, on_progress, transport);
  }
  if (!verified(filled)) {
    std::error_code ignored;  // the verification error is the one to report
    fs::remove(patchlib::long_path(part), ignored);
    throw verification_error(dest);
  }
  target.place(part, dest);
}

}  // namespace patcher
