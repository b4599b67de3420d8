// The signed part of a manifest and its release sequence.
#include "patchlib/signed_manifest.hpp"

namespace patchlib {

std::string signed_bytes(const Json& manifest) {
  if (!manifest.is_object() || !manifest.get_object().contains("signatures")) return dump_json_bytes(manifest);
  Json unsigned_part = manifest;
  unsigned_part.get_object().erase("signatures");
  return dump_json_bytes(unsigned_part);
}

std::optional<std::uint64_t> sequence_of(const Json& manifest) {
  const Json* sequence = manifest.is_object() ? manifest.get_object().if_contains("sequence") : nullptr;
  if (sequence == nullptr) return 0;
  if (sequence->is_uint64()) return sequence->get_uint64();
  if (sequence->is_int64() && sequence->get_int64() >= 0) return static_cast<std::uint64_t>(sequence->get_int64());
  return std::nullopt;
}

}  // namespace patchlib
