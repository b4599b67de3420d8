// Manifests made in one call, over the library's own reader and builder.
#include "test_support/manifests.hpp"

#include "patchlib/builder.hpp"

namespace test_support {

// Feeds the text as a single piece; finish() comes last and yields the document. The parser is new
// for each call, so a rejected text leaves no state behind.
patchlib::ManifestDoc parse_manifest_doc(std::string_view bytes) {
  patchlib::ManifestStreamParser parser;
  parser.feed(bytes);
  return parser.finish();
}

// Goes through text, so a document that the strict reader rejects throws here too.
patchlib::ManifestDoc manifest_doc_of(const patchlib::Json& doc) {
  return parse_manifest_doc(patchlib::dump_json_bytes(doc));
}

patchlib::Json build_manifest(const std::filesystem::path& root, const std::vector<std::string>& ignore_patterns,
                              std::string_view app_name, std::string_view launch_exe,
                              const patchlib::HashProgressFn& progress) {
  return patchlib::manifest_of(patchlib::hash_client_files(root, ignore_patterns, progress), app_name, launch_exe);
}

}  // namespace test_support
