// Release fingerprint.
#include "patchlib/manifest.hpp"

#include <algorithm>
#include <vector>

#include "patchlib/error.hpp"
#include "patchlib/sha256.hpp"

namespace patchlib {

std::string compute_version(const JsonObject& files) {
  std::vector<const boost::json::key_value_pair*> entries;
  entries.reserve(files.size());
  for (const auto& kv : files) entries.push_back(&kv);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key() < b->key(); });

  std::string text;
  for (const auto* kv : entries) {
    const auto* entry = kv->value().if_object();
    const auto* sha = entry != nullptr ? entry->if_contains("sha256") : nullptr;
    if (sha == nullptr || !sha->is_string())
      throw Error("manifest entry '" + std::string(kv->key()) + "' has no sha256 string");
    if (!text.empty()) text.push_back('\n');
    text.append(kv->key());
    text.push_back(':');
    text.append(sha->get_string());
  }
  return sha256_hex_of(text).substr(0, 16);
}

}  // namespace patchlib
