// The signed part of a manifest and its release sequence.
#include "patchlib/signed_manifest.hpp"

namespace patchlib {

namespace {

// `head` is the document or, for a ManifestDoc, its part outside the file table; `dump` writes
// the whole.
template <class Dump>
std::string written_without_signatures(Json& head, const Dump& dump) {
  JsonObject* doc = head.if_object();
  const auto found = doc != nullptr ? doc->find("signatures") : JsonObject::iterator{};
  if (doc == nullptr || found == doc->end()) return dump();
  // Set aside rather than copied: a large release's manifest is many megabytes of nodes. The
  // members' order changes, which no canonical writing can tell.
  Json signatures = std::move(found->value());
  doc->erase(found);
  std::string bytes;
  try {
    bytes = dump();
  } catch (...) {
    doc->emplace("signatures", std::move(signatures));
    throw;
  }
  doc->emplace("signatures", std::move(signatures));
  return bytes;
}

}  // namespace

std::string signed_bytes(Json& manifest) {
  return written_without_signatures(manifest, [&] { return dump_json_bytes(manifest); });
}

std::string signed_bytes(ManifestDoc& manifest) {
  return written_without_signatures(manifest.head, [&] { return dump_manifest_bytes(manifest); });
}

std::optional<std::uint64_t> sequence_of(const Json& manifest) {
  const Json* sequence = manifest.is_object() ? manifest.get_object().if_contains("sequence") : nullptr;
  if (sequence == nullptr) return 0;
  if (sequence->is_uint64()) return sequence->get_uint64();
  if (sequence->is_int64() && sequence->get_int64() >= 0) return static_cast<std::uint64_t>(sequence->get_int64());
  return std::nullopt;
}

}  // namespace patchlib
