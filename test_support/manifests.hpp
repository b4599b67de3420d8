// Manifests made in one call, as only the tests want them: the updater reads a manifest as it
// arrives and the publisher builds one from the files it has hashed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "patchlib/json.hpp"
#include "patchlib/manifest_doc.hpp"
#include "patchlib/sha256_file.hpp"

namespace test_support {

/// A whole manifest read strictly, as patchlib::ManifestStreamParser reads it. Throws
/// patchlib::Error as parse_json_strict does.
patchlib::ManifestDoc parse_manifest_doc(std::string_view bytes);

/// The document `doc` held as a ManifestDoc.
patchlib::ManifestDoc manifest_doc_of(const patchlib::Json& doc);

/// The manifest document of the client folder at `root`: patchlib::hash_client_files, then
/// patchlib::manifest_of. A root that does not exist gives an empty `files` object.
patchlib::Json build_manifest(const std::filesystem::path& root, const std::vector<std::string>& ignore_patterns,
                              std::string_view app_name, std::string_view launch_exe,
                              const patchlib::HashProgressFn& progress = {});

}  // namespace test_support
