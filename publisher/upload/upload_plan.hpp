// What an upload sends, in which order, and what it deletes afterwards: decided from OUT_DIR and
// a listing of the store alone, so that the order that keeps players safe is tested without a
// store.
//
// Order: every object and chunk index the store lacks (named by their content, so one present is
// done), then the older layout's files/<rel>, then releases/<version>.json, then manifest.json;
// a player who fetches the new manifest finds everything it names. Only then the deletions: keys
// of the published folders that OUT_DIR no longer holds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace publisher {

/// A file of OUT_DIR to put in the store, under the prefix + `path`.
struct LocalObject {
  std::string path;  // from OUT_DIR, "/"-separated: "objects/<sha256>", "files/a b.txt", "manifest.json"
  std::uint64_t size = 0;
  std::string sha256_hex;  // the body's digest when known without reading it (from its name or the manifest)
  std::string content_type;
};

/// The phases of an upload, in the order they run.
enum class UploadPhase { objects, files, releases, manifest };

/// The phase of a path of OUT_DIR; nullopt for a path no upload sends (.publish-lock, the
/// content-type table, anything outside the published folders).
std::optional<UploadPhase> upload_phase(std::string_view path);

/// The Cache-Control of a path: a year and immutable for what is named by its content
/// (objects/, chunks/), "no-cache" for what a new release replaces under the same name.
std::string_view cache_control_for(std::string_view path);

/// Whether the store's copy of `path` can be trusted by its size alone: true for the objects and
/// chunk indexes (their names are their digests); the others are compared by digest.
bool named_by_content(std::string_view path);

/// The local objects that the store has under the same path and size but whose digest must be
/// asked (a HEAD): files/, releases/ and manifest.json, which change under one name.
std::vector<LocalObject> to_compare(const std::vector<LocalObject>& local,
                                    const std::map<std::string, std::uint64_t>& remote);

/// The paths of `candidates` (from to_compare) that the live manifest vouches for, so no HEAD
/// need ask: the older layout's files/<rel> whose digest in the live manifest (`live_digests`:
/// rel → digest) is the local one and that the store last wrote before that manifest
/// (`modified`: path → the listing's LastModified, ISO 8601 in UTC, so text order is time order).
/// A run writes every file before its manifest, so such a file still holds what that manifest
/// named; one written since (by a run cut short) is asked.
std::set<std::string> vouched_for(const std::vector<LocalObject>& candidates,
                                  const std::map<std::string, std::string>& live_digests,
                                  const std::map<std::string, std::string>& modified);

struct UploadPlan {
  std::vector<std::vector<LocalObject>> phases;  // one list per UploadPhase, in its order
  std::vector<std::string> deletions;            // paths, after the manifest
  std::uint64_t bytes = 0;                       // the bodies the phases send
  std::size_t uploads = 0;
};

/// The plan for OUT_DIR's `local` objects over the store's `remote` listing (path → size, the
/// prefix taken off), where `unchanged` are the paths to_compare found holding the same digest.
UploadPlan plan_upload(const std::vector<LocalObject>& local, const std::map<std::string, std::uint64_t>& remote,
                       const std::set<std::string>& unchanged);

/// A part of a multipart upload: its offset in the file and length.
struct UploadPart {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

/// From this size on a file goes as a multipart upload.
inline constexpr std::uint64_t MULTIPART_MIN_SIZE = 64ull << 20;

/// The parts of a file of `size` bytes: 16 MiB each, larger (a whole number of MiB) where 1,000
/// parts would not hold the file; the last one takes the rest. S3 wants every part but the last
/// at least 5 MiB, and at most 10,000 parts (1,000 for some stores).
std::vector<UploadPart> multipart_parts(std::uint64_t size);

}  // namespace publisher
