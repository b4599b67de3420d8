// Backend-independent helpers of the SHA-256 interface.
#include "patchlib/sha256.hpp"

#include "patchlib/hex.hpp"

namespace patchlib {

Sha256Digest sha256_of(std::string_view bytes) {
  Sha256 h = sha256_begin();
  sha256_update(h, std::as_bytes(std::span(bytes.data(), bytes.size())));
  return sha256_finish(h);
}

std::string sha256_to_hex(const Sha256Digest& digest) { return to_hex(digest); }

std::optional<Sha256Digest> sha256_from_hex(std::string_view hex) {
  Sha256Digest digest;
  if (!from_hex(hex, digest)) return std::nullopt;
  return digest;
}

std::string sha256_hex(Sha256& h) { return sha256_to_hex(sha256_finish(h)); }

std::string sha256_hex_of(std::string_view bytes) { return sha256_to_hex(sha256_of(bytes)); }

}  // namespace patchlib
