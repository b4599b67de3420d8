// Incremental SHA-256; one backend per platform (OpenSSL EVP, Windows BCrypt).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace patchlib {

/// A SHA-256 digest as its 32 bytes; hex only at the edges (JSON, messages).
using Sha256Digest = std::array<unsigned char, 32>;

struct Sha256State;  // defined in sha256_openssl.cpp or sha256_bcrypt.cpp

struct Sha256 {
  std::unique_ptr<Sha256State, void (*)(Sha256State*)> state;
};

/// A fresh digest. Throws Error when the crypto library cannot provide one.
Sha256 sha256_begin();
/// Feeds bytes into the digest.
void sha256_update(Sha256& h, std::span<const std::byte> bytes);
/// Finishes the digest: its 32 bytes. The state cannot be fed afterwards.
Sha256Digest sha256_finish(Sha256& h);
/// Finishes the digest: 64 lower-case hex digits. The state cannot be fed afterwards.
std::string sha256_hex(Sha256& h);

/// SHA-256 of a whole byte string, as 64 lower-case hex digits.
std::string sha256_hex_of(std::string_view bytes);

}  // namespace patchlib
