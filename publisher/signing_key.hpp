// The publisher's private release keys: made and used here only, never printed or logged.
// OpenSSL on Linux; the Windows build of publish-release cannot sign (signing_key_unavailable.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace publisher {

struct SigningKeyState;  // the backend's key

/// A loaded ECDSA P-256 private key.
struct SigningKey {
  std::shared_ptr<SigningKeyState> state;
  std::string spki;  ///< DER SubjectPublicKeyInfo of its public key
};

/// Writes a new P-256 private key to `path` as PEM (PKCS#8), created with mode 0600 and never
/// over an existing file, and returns the key. Throws patchlib::Error.
SigningKey create_signing_key(const std::filesystem::path& path);

/// Reads a PEM private key (PKCS#8 or SEC 1, not encrypted) that must be a P-256 key. Throws
/// patchlib::Error naming the file, never showing its content.
SigningKey load_signing_key(const std::filesystem::path& path);

/// The raw r||s signature (64 bytes) of SHA-256(`message`). Throws patchlib::Error.
std::string sign_message(const SigningKey& key, std::string_view message);

}  // namespace publisher
