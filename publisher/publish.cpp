// publish-release's work on top of the builder: refuse unsafe folder pairs, hash, lay out the
// files for upload, and write the manifest last so that its presence means the rest is done.
#include "publisher/publish.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "patchlib/builder.hpp"
#include "patchlib/content_types.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/folder_entries.hpp"
#include "patchlib/json.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/name_key.hpp"
#include "patchlib/path_rule.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/printable.hpp"
#include "patchlib/release_layout.hpp"
#include "patchlib/sha256_file.hpp"
#include "patchlib/signature.hpp"
#include "patchlib/utf8.hpp"
#include "patchlib/walk.hpp"
#include "patchlib/wildcard.hpp"
#include "publisher/earlier_copies.hpp"
#include "publisher/folder_identity.hpp"
#include "publisher/objects.hpp"
#include "publisher/out_dir_lock.hpp"
#include "publisher/previous_release.hpp"
#include "publisher/published_mode.hpp"
#include "publisher/release_signing.hpp"
#include "publisher/retention.hpp"

namespace fs = std::filesystem;
using patchlib::CHUNK_INDEX_MIN_SIZE;
using patchlib::CHUNKS_FOLDER;
using patchlib::Error;
using patchlib::FILES_FOLDER;
using patchlib::name_key;
using patchlib::OBJECTS_FOLDER;
using patchlib::OBJECTS_MEMBER;
using patchlib::OBJECTS_NAMED_BY_SHA256;
using patchlib::path_to_utf8;
using patchlib::RELEASES_FOLDER;

namespace publisher {

namespace {

bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator gives an empty last element
    if (i == inner.end() || name_key(path_to_utf8(*i)) != name_key(path_to_utf8(*o))) return false;
  }
  return true;
}

fs::path canonical_or_throw(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(fs::absolute(p), ec);
  if (ec) patchlib::throw_file_error("cannot resolve", p, ec);
  return c;
}

// The folders publishing replaces or removes files in.
constexpr std::string_view OUT_DIR_FOLDERS[] = {FILES_FOLDER, OBJECTS_FOLDER, CHUNKS_FOLDER, RELEASES_FOLDER};

// The same refusals where the paths do not tell: a bind mount or a second path to the client
// folder names it otherwise, so each folder is compared by what the file system says it is.
void check_folder_identities(const fs::path& client, const fs::path& c, const fs::path& out, const fs::path& o) {
  const std::string refusing = "refusing to publish into '" + path_to_utf8(out) + "': ";
  if (const std::optional<FileIdentity> client_id = file_identity(c)) {
    const fs::path same = enclosing_folder_that_is(o, *client_id);
    if (!same.empty())
      throw Error(refusing + "'" + path_to_utf8(same) + "' is the client folder '" + path_to_utf8(client) +
                  "' reached by another path, so OUT_DIR is that folder or lies inside it");
  }
  for (const std::string_view folder : OUT_DIR_FOLDERS) {
    const std::optional<FileIdentity> id = file_identity(o / patchlib::path_from_utf8(folder));
    if (!id) continue;
    const fs::path same = enclosing_folder_that_is(c, *id);
    if (!same.empty())
      throw Error(refusing + "the client folder '" + path_to_utf8(client) + "' lies inside its " + std::string(folder) +
                  " folder, reached by another path ('" + path_to_utf8(same) + "')");
  }
}

void check_folders(const fs::path& client, const fs::path& out) {
  std::error_code ec;
  const fs::file_status st = fs::status(patchlib::long_path(client), ec);
  if (!fs::exists(st)) throw Error("client folder '" + path_to_utf8(client) + "' does not exist");
  if (!fs::is_directory(st)) throw Error("client folder '" + path_to_utf8(client) + "' is not a folder");
  const fs::path c = canonical_or_throw(client), o = canonical_or_throw(out);
  if (lies_within(o, c))
    throw Error("refusing to publish into '" + path_to_utf8(out) + "': it is the client folder '" +
                path_to_utf8(client) + "' or lies inside it");
  // Replacing OUT_DIR/files/<rel> would delete the client's own files if they were the same, and
  // pruning OUT_DIR/objects, chunks and releases would delete any file in them.
  for (const std::string_view folder : OUT_DIR_FOLDERS)
    if (lies_within(c, o / patchlib::path_from_utf8(folder)))
      throw Error("refusing to publish into '" + path_to_utf8(out) + "': the client folder '" + path_to_utf8(client) +
                  "' lies inside its " + std::string(folder) + " folder");
  check_folder_identities(client, c, out, o);
}

// The updater refuses a whole manifest that lists a path breaking the rule (a device name, a
// control character, a trailing dot...) or that is not UTF-8, so one such file would stop every
// player's update. Walking first names them all before any hashing starts.
void check_client_paths(const fs::path& client, const std::vector<std::string>& ignore_patterns,
                        const std::string& launch_exe) {
  std::vector<std::string> faults;  // one per offending file or pair, for the message
  std::set<std::string> offending;  // for the count of files
  std::vector<std::string> rels;
  std::error_code ec;
  const fs::path root = fs::absolute(client, ec);
  patchlib::FileWalk walk = patchlib::iter_files(client, ignore_patterns);
  for (const patchlib::ClientFile& f : walk) {
    // The walk reads a backslash as a separator, so outside Windows "dir\\f" would be published
    // as "dir/f" and could silently replace that file.
    const std::u8string raw = f.full.lexically_relative(root).generic_u8string();
    const std::string raw_rel(raw.begin(), raw.end());
    std::string_view breach = patchlib::path_rule_breach(f.rel);
    if (raw_rel.find('\\') != std::string::npos) breach = "a backslash";
    if (breach.empty() && !patchlib::is_utf8(f.rel)) breach = "not UTF-8";
    if (breach.empty()) {
      rels.push_back(f.rel);
      continue;
    }
    offending.insert(raw_rel);
    faults.push_back(patchlib::printable(raw_rel) + " (" + std::string(breach) + ")");
  }
  // The walk never enters a link to a folder, so the release would silently lack that folder.
  for (const std::string& rel : walk.folder_links()) {
    offending.insert(rel);
    faults.push_back(patchlib::printable(rel) + " (a symbolic link to a folder)");
  }
  // Players on Windows see names in any letter case as one file, so the publisher compares them so
  // on every platform.
  const std::vector<std::string_view> views(rels.begin(), rels.end());
  for (const patchlib::PathClash& c : patchlib::find_path_clashes(views, true)) {
    offending.insert(c.first);
    offending.insert(c.second);
    const char* why = c.kind == patchlib::ClashKind::same_file ? "one file where letter case is ignored"
                      : c.kind == patchlib::ClashKind::part_file
                          ? "the second is the updater's download file of the first"
                      : c.kind == patchlib::ClashKind::part_folder
                          ? "the second lies in a folder named like the updater's download file of the first"
                          : "a file and a folder of one name";
    faults.push_back(patchlib::printable(c.first) + " and " + patchlib::printable(c.second) + " (" + why + ")");
  }
  std::string_view exe_fault;
  if (std::find(rels.begin(), rels.end(), launch_exe) == rels.end()) {
    const bool folder =
        std::any_of(rels.begin(), rels.end(), [&](const std::string& r) { return r.starts_with(launch_exe + "/"); });
    exe_fault = folder ? "a folder" : "not one of the release's files";
    faults.push_back("--launch-exe " + patchlib::printable(launch_exe) + " (" + std::string(exe_fault) + ")");
  }
  if (faults.empty()) return;
  // Every name is fine: the count of offending files would be zero.
  if (offending.empty())
    throw Error(
        "--launch-exe '" + patchlib::printable(launch_exe) + "' is " +
        (exe_fault == "a folder" ? "a folder, not one of the release's files" : "not one of the release's files") +
        ": it names the game's executable, relative to the client folder");
  std::string message = std::to_string(offending.size()) +
                        " file(s) have names the updater refuses or that would break on players' machines; rename "
                        "or ignore them:";
  for (const std::string& fault : faults) message += "\n  " + fault;
  throw Error(message);
}

// Removes what an earlier release left under `files` that this one does not list, and the
// folders that leaves empty: the folder then mirrors the manifest for upload tools that sync it,
// and a name that was a file and is now a folder (or the reverse) can be placed.
void remove_unlisted(const fs::path& files, const std::set<std::string>& listed) {
  std::vector<fs::path> stale, folders;
  std::error_code ec;
  for (const patchlib::FolderEntry& entry : patchlib::list_tree(files, ec)) {
    if (entry.type == fs::file_type::directory) {
      folders.push_back(entry.path);
    } else {
      const std::u8string rel = entry.path.lexically_relative(files).generic_u8string();
      if (listed.contains(name_key(std::string_view(reinterpret_cast<const char*>(rel.data()), rel.size())))) continue;
      stale.push_back(entry.path);
    }
  }
  if (ec) patchlib::throw_file_error("cannot list", files, ec);
  for (const fs::path& p : stale) {
    fs::remove(patchlib::long_path(p), ec);
    if (ec) patchlib::throw_file_error("cannot remove the unlisted file", p, ec);
  }
  // Deepest first, so that a folder is emptied before its parent is tried.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) patchlib::remove_if_empty_folder(*it);
}

// Where the copies and the chunk indexes are written while the files are hashed, one per walked
// file, until the release is complete and they are moved into the files and chunks folders: a
// failure before then leaves an earlier release in OUT_DIR as it was. The name is outside both
// folders, so no release can list it.
constexpr std::string_view STAGING_NAME = ".publish-staging";

// Removes the staging folder however publishing ends.
class Staging {
 public:
  explicit Staging(const fs::path& out) : path_(out / patchlib::path_from_utf8(STAGING_NAME)) {
    std::error_code ec;
    patchlib::remove_tree(path_, ec);  // left by a run that was killed
    patchlib::create_folders(path_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    std::error_code ec;
    patchlib::remove_tree(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// OUT_DIR made when missing, since its lock lives in it, and removed again when this run made it
// and failed before anything else was written there.
class OutDir {
 public:
  explicit OutDir(const fs::path& out) : path_(out) {
    std::error_code ec;
    made_ = !fs::exists(patchlib::long_path(out), ec);
    patchlib::create_folders(out);
  }
  OutDir(const OutDir&) = delete;
  OutDir& operator=(const OutDir&) = delete;
  ~OutDir() {
    std::error_code ec;
    if (made_ && !done_) fs::remove(patchlib::long_path(path_), ec);  // only if empty: another run may have begun in it
  }
  void done() { done_ = true; }

 private:
  fs::path path_;
  bool made_ = false;
  bool done_ = false;
};

// Puts each large file's chunk index at OUT_DIR/chunks/<sha256> (retention removes those that
// no kept release needs). Named by content, an index already there with the same bytes stays
// untouched (upload tools that sync the folder need not send it again); each new one is renamed
// from the staging folder, so no name ever shows half an index.
void place_chunk_indexes(const std::vector<patchlib::HashedFile>& files, const fs::path& chunks,
                         const std::optional<fs::perms>& perms) {
  std::set<patchlib::Sha256Digest> placed;
  std::error_code ec;
  for (const patchlib::HashedFile& f : files) {
    if (f.chunk_index.empty() || !placed.insert(f.sha256).second) continue;
    patchlib::create_folders(chunks);
    const fs::path dest = chunks / patchlib::path_from_utf8(patchlib::sha256_to_hex(f.sha256));
    if (!patchlib::file_holds(dest, patchlib::read_file_bytes(f.chunk_index)) || !has_perms(dest, perms))
      patchlib::rename_replacing(f.chunk_index, dest);
  }
}

// OUT_DIR/content-types.tsv: path, tab, content type, for upload tools. Paths are from the files
// folder, as upload tools have always read them; objects and indexes are named from there as
// ../objects/<sha256> and ../chunks/<sha256>, paths that no release can list. An object takes the
// content type of the first file that holds its bytes.
std::string content_types_of(const std::vector<patchlib::HashedFile>& files, Layout layout) {
  std::string types;
  const auto add = [&types](std::string_view path, std::string_view type) {
    types.append(path).append("\t").append(type).append("\n");
  };
  if (layout == Layout::files)
    for (const patchlib::HashedFile& f : files) add(f.rel, patchlib::content_type_for(f.rel));
  std::map<patchlib::Sha256Digest, std::string_view> objects;  // by digest: the first file's path
  for (const patchlib::HashedFile& f : files) objects.emplace(f.sha256, f.rel);
  for (const auto& [sha256, rel] : objects)
    add("../" + std::string(OBJECTS_FOLDER) + "/" + patchlib::sha256_to_hex(sha256), patchlib::content_type_for(rel));
  std::set<patchlib::Sha256Digest> indexed;
  for (const patchlib::HashedFile& f : files)
    if (!f.chunk_index.empty() && indexed.insert(f.sha256).second)
      add("../" + std::string(CHUNKS_FOLDER) + "/" + patchlib::sha256_to_hex(f.sha256), "application/octet-stream");
  return types;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::uint64_t client_bytes(const PublishOptions& opts) {
  std::uint64_t total = 0;
  for (const patchlib::ClientFile& f :
       patchlib::iter_files(patchlib::path_from_utf8(opts.client_dir), opts.ignore_patterns)) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(patchlib::long_path(f.full), ec);
    if (!ec) total += size;
  }
  return total;
}

PublishSummary publish_release(const PublishOptions& opts, const patchlib::HashProgressFn& progress) {
  const std::optional<fs::perms> perms = published_file_perms();  // before any thread starts
  const fs::path client = patchlib::path_from_utf8(opts.client_dir);
  const fs::path out = patchlib::path_from_utf8(opts.out_dir);
  check_folders(client, out);
  for (const std::string& pattern : opts.ignore_patterns) patchlib::Wildcard check(pattern);  // fail before any work
  check_client_paths(client, opts.ignore_patterns, opts.launch_exe);
  OutDir out_dir(out);
  // Held until the new release is complete: a second run would clear this one's staging folder
  // and remove files under its feet. Nothing in OUT_DIR is touched before it is held.
  const OutDirLock lock(out);
  const fs::path manifest_path = out / patchlib::path_from_utf8(patchlib::MANIFEST_NAME);
  const fs::path files_folder = out / patchlib::path_from_utf8(FILES_FOLDER);
  const fs::path objects_folder = out / patchlib::path_from_utf8(OBJECTS_FOLDER);
  const fs::path chunks_folder = out / patchlib::path_from_utf8(CHUNKS_FOLDER);
  const fs::path releases_folder = out / patchlib::path_from_utf8(RELEASES_FOLDER);
  PreviousRelease previous = read_previous_release(manifest_path);
  // A run killed while it replaced the files of the files layout leaves no manifest: the last
  // release recorded still tells the sequence to follow and whether it was signed.
  if (previous.unreadable.empty() && !fs::exists(patchlib::long_path(manifest_path))) {
    const std::vector<std::string> order = read_release_order(releases_folder);
    if (!order.empty()) previous = read_previous_release(release_manifest_path(releases_folder, order.back()));
  }
  const ReleaseSigning signing = prepare_signing(opts, previous, now_seconds());
  Retention retention(releases_folder, opts.keep_releases, previous);

  Staging staging(out);
  const fs::path staged_indexes = staging.path() / patchlib::path_from_utf8(CHUNKS_FOLDER);
  std::error_code ec;
  patchlib::create_folders(staged_indexes);
  const auto earlier = std::make_shared<EarlierCopies>(EarlierCopies{
      objects_folder, files_folder, regular_files_under(files_folder), std::move(previous.manifest.files), perms});
  NewObjects new_objects(objects_folder);
  patchlib::Copying copying;
  if (!opts.hard_links) {
    patchlib::create_folders(objects_folder);
    copying = {staging.path(), perms, earlier_copies(earlier),
               [&new_objects](patchlib::HashedFile& f) { new_objects.place_new(f); }};
  }
  const std::vector<patchlib::HashedFile> files = patchlib::hash_client_files(
      client, opts.ignore_patterns, progress, copying, {staged_indexes, CHUNK_INDEX_MIN_SIZE, perms});
  patchlib::Json manifest = patchlib::manifest_of(files, opts.app_name, opts.launch_exe);
  manifest.as_object()[OBJECTS_MEMBER] = OBJECTS_NAMED_BY_SHA256;
  sign_release(manifest, signing);
  const std::string manifest_bytes = patchlib::dump_json_bytes(manifest);

  PublishSummary summary;
  // Objects only add names, so the release in OUT_DIR stays whole while they are placed.
  summary.linked = new_objects.place_rest(files, staging.path(), opts.hard_links, perms);
  if (opts.layout == Layout::files) {
    patchlib::create_folders(files_folder);
    // Replacing files/<rel> would leave the manifest describing other bytes than it serves there.
    fs::remove(patchlib::long_path(manifest_path), ec);
    if (ec) patchlib::throw_file_error("cannot remove the old manifest", manifest_path, ec);
    std::set<std::string> listed;
    for (const patchlib::HashedFile& f : files) listed.insert(name_key(f.rel));
    remove_unlisted(files_folder, listed);
    link_files_to_objects(files, files_folder, objects_folder, staging.path(), earlier->in_files, perms);
  }
  place_chunk_indexes(files, chunks_folder, perms);
  std::set<patchlib::Sha256Digest> indexed;
  for (const patchlib::HashedFile& f : files) {
    ++summary.files;
    summary.bytes += f.size;
    if (!f.chunk_index.empty() && indexed.insert(f.sha256).second) ++summary.chunk_indexes;
  }
  patchlib::write_file_atomic(out / "content-types.tsv", content_types_of(files, opts.layout));
  summary.version = manifest.at("version").as_string();
  // Recorded before the manifest goes live, so its objects are kept however the run ends.
  retention.record(summary.version, manifest_bytes);
  patchlib::write_file_atomic(manifest_path, manifest_bytes);
  new_objects.keep();
  out_dir.done();
  if (opts.layout == Layout::objects) {
    patchlib::remove_tree(files_folder, ec);
    if (ec) patchlib::throw_file_error("cannot remove", files_folder, ec);
  }
  retention.prune(files, objects_folder, chunks_folder);
  summary.sequence = signing.sequence;
  for (const SigningKey& key : signing.keys) summary.signed_by.push_back(patchlib::key_id_of(key.spki));
  return summary;
}

}  // namespace publisher
