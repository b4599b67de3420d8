// Release signatures: ECDSA P-256 over SHA-256, the one scheme both OpenSSL and Windows CNG
// verify on their own. Keys travel as DER SubjectPublicKeyInfo, signatures as raw r||s.
// One backend per platform (signature_openssl.cpp, signature_bcrypt.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace patchlib {

/// Length of a raw signature: r and s, 32 bytes each, big-endian.
inline constexpr std::size_t SIGNATURE_SIZE = 64;

/// An ECDSA P-256 public key that the backend accepted.
struct PublicKey {
  std::string spki;  ///< its DER SubjectPublicKeyInfo
  std::string id;    ///< key_id_of(spki)
};

/// The key's identifier in a manifest: the first 16 lower-case hex digits of the SHA-256 of
/// its DER SubjectPublicKeyInfo.
std::string key_id_of(std::string_view spki_der);

/// `spki_der` as a key. Throws Error("not an ECDSA P-256 public key")
/// unless it is the DER SubjectPublicKeyInfo of a P-256 key with an uncompressed point that
/// the backend accepts (compressed points are refused on every platform alike).
PublicKey parse_public_key(std::string_view spki_der);

/// Whether `signature` is a valid signature of `message` by `key`: raw r||s of SIGNATURE_SIZE
/// bytes over the SHA-256 of the message. Any other length is simply not valid. Throws Error
/// only when the crypto library itself fails.
bool verify_signature(const PublicKey& key, std::string_view message, std::string_view signature);

namespace detail {

/// The uncompressed point X||Y (64 bytes) inside a P-256 SubjectPublicKeyInfo, or an empty
/// view when `spki_der` is not exactly that structure.
std::string_view p256_point_of(std::string_view spki_der);

/// Backend: whether the crypto library takes the key (its point already checked on the curve).
bool backend_accepts(std::string_view spki_der);

/// Backend: the verification itself, with a signature of SIGNATURE_SIZE bytes.
bool backend_verify(const PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace detail
}  // namespace patchlib
