// SHA-256 on OpenSSL's EVP interface, which uses the CPU's SHA instructions where present.
#include <openssl/evp.h>

#include "patchlib/error.hpp"
#include "patchlib/sha256.hpp"

namespace patchlib {

struct Sha256State {
  EVP_MD_CTX* ctx;
};

namespace {

void free_state(Sha256State* s) {
  EVP_MD_CTX_free(s->ctx);
  delete s;
}

constexpr char HEX[] = "0123456789abcdef";

}  // namespace

Sha256 sha256_begin() {
  Sha256 h{std::unique_ptr<Sha256State, void (*)(Sha256State*)>(new Sha256State{EVP_MD_CTX_new()}, free_state)};
  if (h.state->ctx == nullptr || EVP_DigestInit_ex(h.state->ctx, EVP_sha256(), nullptr) != 1)
    throw Error("cannot start a SHA-256 digest (OpenSSL)");
  return h;
}

void sha256_update(Sha256& h, std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(h.state->ctx, bytes.data(), bytes.size()) != 1) throw Error("SHA-256 update failed (OpenSSL)");
}

Sha256Digest sha256_finish(Sha256& h) {
  Sha256Digest digest;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(h.state->ctx, digest.data(), &len) != 1 || len != digest.size())
    throw Error("SHA-256 final failed (OpenSSL)");
  return digest;
}

std::string sha256_hex(Sha256& h) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(h.state->ctx, digest, &len) != 1) throw Error("SHA-256 final failed (OpenSSL)");
  std::string hex(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    hex[2 * i] = HEX[digest[i] >> 4];
    hex[2 * i + 1] = HEX[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace patchlib
