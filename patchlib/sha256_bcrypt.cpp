// SHA-256 on Windows CNG (BCrypt), the system's own implementation.
#include <windows.h>

#include <bcrypt.h>

#include "patchlib/error.hpp"
#include "patchlib/sha256.hpp"

namespace patchlib {

struct Sha256State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

constexpr char HEX[] = "0123456789abcdef";

// One algorithm provider for the process; BCRYPT_HASH_REUSABLE_FLAG is not needed.
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) alg = nullptr;
    return alg;
  }();
  if (provider == nullptr) throw Error("cannot open the SHA-256 provider (BCrypt)");
  return provider;
}

void free_state(Sha256State* s) {
  if (s->hash != nullptr) BCryptDestroyHash(s->hash);
  delete s;
}

}  // namespace

Sha256 sha256_begin() {
  Sha256 h{std::unique_ptr<Sha256State, void (*)(Sha256State*)>(new Sha256State{}, free_state)};
  if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &h.state->hash, nullptr, 0, nullptr, 0, 0)))
    throw Error("cannot start a SHA-256 digest (BCrypt)");
  return h;
}

void sha256_update(Sha256& h, std::span<const std::byte> bytes) {
  // BCryptHashData takes a ULONG length: feed very large spans in pieces.
  auto* data = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
  std::size_t left = bytes.size();
  while (left > 0) {
    const ULONG piece = left > 0x40000000u ? 0x40000000u : static_cast<ULONG>(left);
    if (!BCRYPT_SUCCESS(BCryptHashData(h.state->hash, data, piece, 0))) throw Error("SHA-256 update failed (BCrypt)");
    data += piece;
    left -= piece;
  }
}

Sha256Digest sha256_finish(Sha256& h) {
  Sha256Digest digest;
  if (!BCRYPT_SUCCESS(BCryptFinishHash(h.state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    throw Error("SHA-256 final failed (BCrypt)");
  return digest;
}

std::string sha256_hex(Sha256& h) {
  UCHAR digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(h.state->hash, digest, sizeof digest, 0)))
    throw Error("SHA-256 final failed (BCrypt)");
  std::string hex(64, '0');
  for (int i = 0; i < 32; ++i) {
    hex[2 * i] = HEX[digest[i] >> 4];
    hex[2 * i + 1] = HEX[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace patchlib
