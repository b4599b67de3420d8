// A manifest as the updater holds it: its `files` in a compact table, everything else as a JSON
// document. It reads strictly as parse_json_strict does and writes the same canonical bytes as
// dump_json_bytes of the whole document, so a local state written from it matches the manifest
// it came from byte for byte, and signatures cover the same bytes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "patchlib/file_table.hpp"
#include "patchlib/json.hpp"

namespace patchlib {

/// When the document is an object whose `files` is an object, that member holds an empty object
/// standing in for the entries, which are in `files`; otherwise `files` is empty.
struct ManifestDoc {
  Json head = JsonObject();
  FileTable files;
};

/// The strict reading of bytes that arrive piece by piece; the same failures as
/// JsonStreamParser, with the same messages.
class ManifestStreamParser {
 public:
  ManifestStreamParser();
  ~ManifestStreamParser();
  ManifestStreamParser(const ManifestStreamParser&) = delete;
  ManifestStreamParser& operator=(const ManifestStreamParser&) = delete;

  void feed(std::string_view piece);
  /// Call once, at the end. Throws Error when the document is incomplete.
  ManifestDoc finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The manifest in the file at `path`, or nullopt when it cannot be read, is not UTF-8, is not
/// valid JSON or is nested deeper than MAX_JSON_DEPTH. Read piece by piece, never held whole.
std::optional<ManifestDoc> load_manifest_doc(const std::filesystem::path& path);

/// The canonical bytes of the whole document, as dump_json_bytes writes them.
std::string dump_manifest_bytes(const ManifestDoc& doc);

}  // namespace patchlib
