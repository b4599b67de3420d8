// What both signature backends share: the key's form and identifier.
#include "patchlib/signature.hpp"

#include "patchlib/error.hpp"
#include "patchlib/p256_curve.hpp"
#include "patchlib/sha256.hpp"

namespace patchlib {
namespace {

// DER is canonical, so every P-256 SubjectPublicKeyInfo with an uncompressed point starts with
// these 27 bytes: SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING { 0
// unused bits, 0x04 (uncompressed) ... } }, followed by the 64 bytes of X and Y.
constexpr unsigned char P256_SPKI_PREFIX[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
constexpr std::size_t POINT_SIZE = 64;

}  // namespace

namespace detail {

std::string_view p256_point_of(std::string_view spki_der) {
  const std::string_view prefix(reinterpret_cast<const char*>(P256_SPKI_PREFIX), sizeof P256_SPKI_PREFIX);
  if (spki_der.size() != prefix.size() + POINT_SIZE || !spki_der.starts_with(prefix)) return {};
  return spki_der.substr(prefix.size());
}

}  // namespace detail

std::string key_id_of(std::string_view spki_der) { return sha256_hex_of(spki_der).substr(0, 16); }

PublicKey parse_public_key(std::string_view spki_der) {
  const std::string_view point = detail::p256_point_of(spki_der);
  if (point.empty() || !detail::is_on_p256(point) || !detail::backend_accepts(spki_der))
    throw Error("not an ECDSA P-256 public key");
  return PublicKey{std::string(spki_der), key_id_of(spki_der)};
}

bool verify_signature(const PublicKey& key, std::string_view message, std::string_view signature) {
  return signature.size() == SIGNATURE_SIZE && detail::backend_verify(key, message, signature);
}

}  // namespace patchlib
