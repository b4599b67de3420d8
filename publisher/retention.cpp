// Keeping the last releases' objects and chunk indexes.
#include "publisher/retention.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/folder_entries.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace publisher {

namespace {

std::string version_of(const patchlib::ManifestDoc& manifest) {
  const patchlib::JsonObject* head = manifest.head.if_object();
  const patchlib::Json* version = head ? head->if_contains("version") : nullptr;
  return version && version->is_string() ? std::string(version->get_string()) : std::string();
}

// A version names a file in OUT_DIR/releases: only what the builder makes of a fingerprint.
bool is_version_name(std::string_view version) {
  return !version.empty() && version.size() <= 64 && std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

std::vector<patchlib::Sha256Digest> digests_of(const patchlib::ManifestDoc& manifest) {
  std::vector<patchlib::Sha256Digest> digests;
  for (const patchlib::FileEntry e : manifest.files)
    if (e.sha256) digests.push_back(*e.sha256);
  std::sort(digests.begin(), digests.end());
  return digests;
}

// Removes every entry of `folder` that `keep` does not name, then the folder if that left it empty.
template <typename Keep>
void remove_all_but(const fs::path& folder, const Keep& keep) {
  std::error_code ec;
  std::vector<fs::path> unneeded;
  for (const patchlib::FolderEntry& entry : patchlib::list_folder(folder, ec)) {
    const std::u8string name = entry.path.filename().u8string();
    if (!keep(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())))
      unneeded.push_back(entry.path);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) patchlib::throw_file_error("cannot list", folder, ec);
  for (const fs::path& p : unneeded) {
    patchlib::remove_tree(p, ec);
    if (ec) patchlib::throw_file_error("cannot remove", p, ec);
  }
  patchlib::remove_if_empty_folder(folder);
}

}  // namespace

std::vector<std::string> read_release_order(const fs::path& releases) {
  std::vector<std::string> order;
  std::string text;
  try {
    text = patchlib::read_file_bytes(releases / RELEASE_ORDER_NAME);
  } catch (const patchlib::Error&) {  // no list: no release kept before this run
    return order;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (is_version_name(line)) {
      std::erase(order, line);
      order.push_back(line);
    }
    start = end + 1;
  }
  return order;
}

fs::path release_manifest_path(const fs::path& releases, std::string_view version) {
  return releases / patchlib::path_from_utf8(std::string(version) + ".json");
}

Retention::Retention(fs::path releases, std::size_t keep, const PreviousRelease& live)
    : releases_(std::move(releases)), keep_(keep), order_(read_release_order(releases_)) {
  const std::string live_version = version_of(live.manifest);
  const bool adopt = is_version_name(live_version) && (order_.empty() || order_.back() != live_version);
  if (adopt) {
    std::erase(order_, live_version);
    order_.push_back(live_version);
    adopted_bytes_ = patchlib::dump_manifest_bytes(live.manifest);
  }
  const std::size_t first = order_.size() > keep_ ? order_.size() - keep_ : 0;
  for (std::size_t i = first; i < order_.size(); ++i) {
    const std::string& version = order_[i];
    if (adopt && version == live_version) {
      read_.push_back({version, digests_of(live.manifest)});
      continue;
    }
    const fs::path path = release_manifest_path(releases_, version);
    const PreviousRelease kept = read_previous_release(path);
    if (!kept.unreadable.empty() || version_of(kept.manifest) != version)
      throw patchlib::Error("cannot tell which objects a kept release still needs: " +
                            (kept.unreadable.empty()
                                 ? "'" + patchlib::path_to_utf8(path) + "' is missing or not the release " + version
                                 : kept.unreadable) +
                            "; restore it, or take " + version + " out of " +
                            patchlib::path_to_utf8(releases_ / RELEASE_ORDER_NAME) + " to let its objects go");
    read_.push_back({version, digests_of(kept.manifest)});
  }
}

void Retention::record(std::string_view version, std::string_view manifest_bytes) {
  std::error_code ec;
  patchlib::create_folders(releases_);
  if (adopted_bytes_) patchlib::write_file_atomic(release_manifest_path(releases_, order_.back()), *adopted_bytes_);
  patchlib::write_file_atomic(release_manifest_path(releases_, version), manifest_bytes);
  std::erase(order_, std::string(version));
  order_.emplace_back(version);
  if (order_.size() > keep_) order_.erase(order_.begin(), order_.end() - static_cast<std::ptrdiff_t>(keep_));
  std::string list;
  for (const std::string& v : order_) list.append(v).append("\n");
  patchlib::write_file_atomic(releases_ / RELEASE_ORDER_NAME, list);
}

void Retention::prune(const std::vector<patchlib::HashedFile>& current, const fs::path& objects,
                      const fs::path& chunks) {
  // order_ ends with the new release now; the ones before it in order_ are the others kept.
  std::vector<patchlib::Sha256Digest> needed;
  for (const patchlib::HashedFile& f : current) needed.push_back(f.sha256);
  for (const Kept& kept : read_)
    if (std::find(order_.begin(), order_.end() - 1, kept.version) != order_.end() - 1)
      needed.insert(needed.end(), kept.digests.begin(), kept.digests.end());
  std::sort(needed.begin(), needed.end());
  const auto is_needed = [&](std::string_view name) {
    const std::optional<patchlib::Sha256Digest> d = patchlib::sha256_from_hex(name);
    return d && std::binary_search(needed.begin(), needed.end(), *d);
  };
  remove_all_but(objects, is_needed);
  remove_all_but(chunks, is_needed);
  std::set<std::string> kept_names{std::string(RELEASE_ORDER_NAME)};
  for (const std::string& v : order_) kept_names.insert(v + ".json");
  remove_all_but(releases_, [&](std::string_view name) { return kept_names.contains(std::string(name)); });
}

}  // namespace publisher
