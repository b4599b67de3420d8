// Signature verification on Windows CNG (BCrypt), which takes the raw r||s form as it is. CNG
// cannot read a SubjectPublicKeyInfo, so the point is taken out of it and imported as a blob.
#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <memory>
#include <string>

#include "patchlib/error.hpp"
#include "patchlib/sha256.hpp"
#include "patchlib/signature.hpp"

namespace patchlib::detail {
namespace {

BCRYPT_ALG_HANDLE ecdsa_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) alg = nullptr;
    return alg;
  }();
  if (provider == nullptr) throw Error("cannot open the ECDSA P-256 provider (BCrypt)");
  return provider;
}

struct KeyCloser {
  void operator()(void* key) const { BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key)); }
};
using KeyPtr = std::unique_ptr<void, KeyCloser>;

// The point as a BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y of 32 bytes each.
KeyPtr import_key(std::string_view spki_der) {
  const std::string_view point = p256_point_of(spki_der);
  if (point.empty()) return nullptr;
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB) + point.size(), '\0');
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, point.data(), point.size());
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(ecdsa_provider(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                          reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0)))
    return nullptr;
  return KeyPtr(key);
}

}  // namespace

bool backend_accepts(std::string_view spki_der) { return import_key(spki_der) != nullptr; }

bool backend_verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  const KeyPtr handle = import_key(key.spki);
  if (!handle) throw Error("cannot import a release key (BCrypt)");
  Sha256Digest digest = sha256_of(message);
  std::string sig(signature);
  return BCRYPT_SUCCESS(BCryptVerifySignature(handle.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                              reinterpret_cast<PUCHAR>(sig.data()), static_cast<ULONG>(sig.size()), 0));
}

}  // namespace patchlib::detail
