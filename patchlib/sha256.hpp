// Incremental SHA-256; one backend per platform (OpenSSL EVP, Windows BCrypt).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace patchlib {

struct Sha256State;  // defined in sha256_openssl.cpp or sha256_bcrypt.cpp

struct Sha256 {
  std::unique_ptr<Sha256State, void (*)(Sha256State*)> state;
};

/// A fresh digest. Throws Error when the crypto library cannot provide one.
Sha256 sha256_begin();
/// Feeds bytes into the digest.
void sha256_update(Sha256& h, std::span<const std::byte> bytes);
/// Finishes the digest: 64 lower-case hex digits. The state cannot be fed afterwards.
std::string sha256_hex(Sha256& h);

/// SHA-256 of a whole byte string, as 64 lower-case hex digits.
std::string sha256_hex_of(std::string_view bytes);

}  // namespace patchlib
