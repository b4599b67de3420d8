// Backend-independent helpers of the SHA-256 interface.
#include "patchlib/sha256.hpp"

namespace patchlib {

std::string sha256_hex_of(std::string_view bytes) {
  Sha256 h = sha256_begin();
  sha256_update(h, std::as_bytes(std::span(bytes.data(), bytes.size())));
  return sha256_hex(h);
}

}  // namespace patchlib
