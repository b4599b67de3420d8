// The order of an upload and the parts of a large file.
#include "publisher/upload/upload_plan.hpp"

#include <optional>

#include "patchlib/manifest.hpp"
#include "patchlib/release_layout.hpp"

namespace publisher {

namespace {

constexpr std::uint64_t MIB = 1ull << 20;
constexpr std::uint64_t PART_SIZE = 16 * MIB;
constexpr std::uint64_t MAX_PARTS = 1000;

bool in_folder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

}  // namespace

std::optional<UploadPhase> upload_phase(std::string_view path) {
  if (in_folder(path, patchlib::OBJECTS_FOLDER) || in_folder(path, patchlib::CHUNKS_FOLDER))
    return UploadPhase::objects;
  if (in_folder(path, patchlib::FILES_FOLDER)) return UploadPhase::files;
  if (in_folder(path, patchlib::RELEASES_FOLDER)) return UploadPhase::releases;
  if (path == patchlib::MANIFEST_NAME) return UploadPhase::manifest;
  return std::nullopt;
}

bool named_by_content(std::string_view path) { return upload_phase(path) == UploadPhase::objects; }

std::string_view cache_control_for(std::string_view path) {
  return named_by_content(path) ? "public, max-age=31536000, immutable" : "no-cache";
}

std::vector<LocalObject> to_compare(const std::vector<LocalObject>& local,
                                    const std::map<std::string, std::uint64_t>& remote) {
  std::vector<LocalObject> out;
  for (const LocalObject& o : local) {
    const auto it = remote.find(o.path);
    if (it != remote.end() && it->second == o.size && !named_by_content(o.path) && upload_phase(o.path))
      out.push_back(o);
  }
  return out;
}

std::set<std::string> vouched_for(const std::vector<LocalObject>& candidates,
                                  const std::map<std::string, std::string>& live_digests,
                                  const std::map<std::string, std::string>& modified) {
  std::set<std::string> out;
  const auto manifest = modified.find(std::string(patchlib::MANIFEST_NAME));
  if (manifest == modified.end()) return out;
  const std::string files_prefix = std::string(patchlib::FILES_FOLDER) + "/";
  for (const LocalObject& o : candidates) {
    if (o.sha256_hex.empty() || o.path.rfind(files_prefix, 0) != 0) continue;
    const auto live = live_digests.find(o.path.substr(files_prefix.size()));
    const auto when = modified.find(o.path);
    // Strictly before: the listing counts whole seconds, and a write in the manifest's second
    // may have come after it.
    if (live != live_digests.end() && live->second == o.sha256_hex && when != modified.end() &&
        when->second < manifest->second)
      out.insert(o.path);
  }
  return out;
}

UploadPlan plan_upload(const std::vector<LocalObject>& local, const std::map<std::string, std::uint64_t>& remote,
                       const std::set<std::string>& unchanged) {
  UploadPlan plan;
  plan.phases.resize(static_cast<std::size_t>(UploadPhase::manifest) + 1);
  std::set<std::string> kept;
  for (const LocalObject& o : local) {
    const std::optional<UploadPhase> phase = upload_phase(o.path);
    if (!phase) continue;
    kept.insert(o.path);
    const auto it = remote.find(o.path);
    const bool present = it != remote.end() && it->second == o.size;
    if (present && (named_by_content(o.path) || unchanged.count(o.path))) continue;
    plan.phases[static_cast<std::size_t>(*phase)].push_back(o);
    plan.bytes += o.size;
    ++plan.uploads;
  }
  // What the manifest stops naming goes only after it: the older layout's files and the stale
  // manifests first, the objects last, so that a run cut short among the deletions leaves the
  // store readable by the rules of each layout.
  for (const UploadPhase phase : {UploadPhase::files, UploadPhase::releases, UploadPhase::objects})
    for (const auto& [path, size] : remote)
      if (upload_phase(path) == phase && !kept.count(path)) plan.deletions.push_back(path);
  return plan;
}

std::vector<UploadPart> multipart_parts(std::uint64_t size) {
  std::uint64_t part = PART_SIZE;
  if (size > part * MAX_PARTS) part = ((size + MAX_PARTS - 1) / MAX_PARTS + MIB - 1) / MIB * MIB;
  std::vector<UploadPart> parts;
  for (std::uint64_t offset = 0; offset < size; offset += part)
    parts.push_back({offset, std::min(part, size - offset)});
  return parts;
}

}  // namespace publisher
