// What the publisher writes and the updater reads: the folders of a published release, the URL
// of each of its parts and which files get a chunk index. Both sides use these, so a change on
// one side cannot silently turn every delta into a whole download.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace patchlib {

/// The release's files under their paths.
inline constexpr std::string_view FILES_FOLDER = "files";
/// The chunk indexes of the large files, under the digests of the files they index.
inline constexpr std::string_view CHUNKS_FOLDER = "chunks";
/// The bytes of every listed file under the digest of its content, 64 lower-case hex digits as
/// in `sha256`: a name whose bytes never change, so a cache may keep it for ever.
inline constexpr std::string_view OBJECTS_FOLDER = "objects";
/// The manifests of the last releases published there, as <version>.json: what the objects and
/// chunk indexes still in place are kept for.
inline constexpr std::string_view RELEASES_FOLDER = "releases";

/// The manifest's member that announces OBJECTS_FOLDER, and the naming it uses there. Updaters
/// that predate it ignore it, as they ignore any member they do not know.
inline constexpr std::string_view OBJECTS_MEMBER = "objects";
inline constexpr std::string_view OBJECTS_NAMED_BY_SHA256 = "sha256";

/// A file from this size on gets a chunk index, so an updater can fetch only the chunks it lacks;
/// smaller files, old or new, are downloaded whole.
inline constexpr std::uint64_t CHUNK_INDEX_MIN_SIZE = 8 * 1048576;

/// `rel` as a URL path: "/" kept, every byte other than ASCII letters, digits, "-", ".", "_"
/// and "~" written as "%" and two upper-case hex digits of the UTF-8 byte.
std::string encode_url_path(std::string_view rel);

/// `value` as a URL query value: as encode_url_path, "/" written as "%2F" too.
std::string encode_url_query(std::string_view value);

/// BASE/files/<rel>, the path encoded.
std::string file_url(std::string_view base, std::string_view rel);

/// BASE/chunks/<sha256>: the chunk index of the file whose lower-case hex digest is given.
std::string chunk_index_url(std::string_view base, std::string_view sha256_hex);

/// BASE/objects/<sha256>: the bytes of every file whose lower-case hex digest is given.
std::string object_url(std::string_view base, std::string_view sha256_hex);

}  // namespace patchlib
