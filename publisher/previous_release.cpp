// Reading the release already in OUT_DIR.
#include "publisher/previous_release.hpp"

#include <system_error>

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest_doc.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace publisher {

PreviousRelease read_previous_release(const fs::path& manifest_path) {
  PreviousRelease previous;
  std::error_code ec;
  if (fs::symlink_status(patchlib::long_path(manifest_path), ec).type() == fs::file_type::not_found) return previous;
  try {
    const std::string bytes = patchlib::read_file_bytes(manifest_path);
    try {
      patchlib::ManifestStreamParser parser;
      parser.feed(bytes);
      previous.manifest = parser.finish();
    } catch (const patchlib::Error& e) {
      throw patchlib::Error("'" + patchlib::path_to_utf8(manifest_path) + "' is not a manifest: " + e.what());
    }
    if (!previous.manifest.head.is_object())
      throw patchlib::Error("'" + patchlib::path_to_utf8(manifest_path) + "' is not a manifest: not a JSON object");
  } catch (const patchlib::Error& e) {  // the caller decides what an unknown previous release allows
    previous = {};
    previous.unreadable = e.what();
  }
  return previous;
}

bool is_signed(const patchlib::ManifestDoc& manifest) {
  return manifest.head.is_object() && manifest.head.get_object().contains("signatures");
}

}  // namespace publisher
