// Signature verification on OpenSSL's EVP interface, which wants the signature DER-encoded.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "patchlib/error.hpp"
#include "patchlib/signature.hpp"

namespace patchlib::detail {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// d2i_PUBKEY checks that the point lies on the curve. Trailing bytes make it no key.
PkeyPtr import_key(std::string_view spki_der) {
  const auto* p = reinterpret_cast<const unsigned char*>(spki_der.data());
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())), EVP_PKEY_free);
  const bool whole = key && p == reinterpret_cast<const unsigned char*>(spki_der.data()) + spki_der.size();
  ERR_clear_error();  // a refused key leaves reasons on the thread's queue; they are not ours to report
  return whole ? std::move(key) : PkeyPtr(nullptr, EVP_PKEY_free);
}

bool is_p256(EVP_PKEY* key) {
  char group[32] = {};
  std::size_t length = 0;
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC && EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::string_view(group) == "prime256v1";
}

// r||s as the DER SEQUENCE { INTEGER r, INTEGER s } that EVP_DigestVerify takes.
std::string der_signature(std::string_view raw) {
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    throw Error("cannot build an ECDSA signature (OpenSSL)");
  }
  const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0) throw Error("cannot encode an ECDSA signature (OpenSSL)");
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_ECDSA_SIG(sig.get(), &out);
  return der;
}

}  // namespace

bool backend_accepts(std::string_view spki_der) {
  const PkeyPtr key = import_key(spki_der);
  return key && is_p256(key.get());
}

bool backend_verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  const PkeyPtr pkey = import_key(key.spki);
  if (!pkey) throw Error("cannot import a release key (OpenSSL)");
  const std::string der = der_signature(signature);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1)
    throw Error("cannot start an ECDSA verification (OpenSSL)");
  const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  ERR_clear_error();  // a failed verification is an answer, not an error
  return rc == 1;
}

}  // namespace patchlib::detail
