// Incremental SHA-256; one backend per platform (OpenSSL EVP, Windows BCrypt). A digest is 32
// bytes; it is written as hex only where text shows it (JSON, file names, messages).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace patchlib {

/// A SHA-256 digest.
using Sha256Digest = std::array<unsigned char, 32>;

struct Sha256State;  // defined in sha256_openssl.cpp or sha256_bcrypt.cpp

struct Sha256 {
  std::unique_ptr<Sha256State, void (*)(Sha256State*)> state;
};

/// A fresh digest. Throws Error when the crypto library cannot provide one.
Sha256 sha256_begin();
/// Feeds bytes into the digest.
void sha256_update(Sha256& h, std::span<const std::byte> bytes);
/// Finishes the digest. The state cannot be fed afterwards.
Sha256Digest sha256_finish(Sha256& h);

/// SHA-256 of a whole byte string.
Sha256Digest sha256_of(std::string_view bytes);

/// The digest as 64 lower-case hex digits, as manifests and chunk index names spell it.
std::string sha256_to_hex(const Sha256Digest& digest);
/// 64 lower-case hex digits as the digest they spell; nullopt for any other text.
std::optional<Sha256Digest> sha256_from_hex(std::string_view hex);

/// Finishes the digest as 64 lower-case hex digits: sha256_to_hex(sha256_finish(h)).
std::string sha256_hex(Sha256& h);
/// SHA-256 of a whole byte string, as 64 lower-case hex digits.
std::string sha256_hex_of(std::string_view bytes);

}  // namespace patchlib
