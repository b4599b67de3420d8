// Release keys on OpenSSL: generation, PEM files, and signing with the DER signature turned
// into the raw r||s that manifests carry.
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"
#include "publisher/signing_key.hpp"

namespace publisher {

struct SigningKeyState {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// OpenSSL's reason for the last failure; it names what went wrong, never key material.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, const std::string& why) {
  throw patchlib::Error(what + " '" + patchlib::path_to_utf8(path) + "': " + why);
}

std::string spki_of(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) throw patchlib::Error("cannot encode a public key: " + openssl_reason());
  std::string spki(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return spki;
}

bool is_p256(EVP_PKEY* key) {
  char group[32] = {};
  std::size_t length = 0;
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC && EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::string_view(group) == "prime256v1";
}

SigningKey wrap(std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key) {
  SigningKey out;
  out.spki = spki_of(key.get());
  out.state = std::make_shared<SigningKeyState>();
  out.state->key = std::move(key);
  return out;
}

// An encrypted key would make OpenSSL prompt on the terminal; refusing keeps runs unattended.
int no_passphrase(char*, int, int, void*) { return -1; }

}  // namespace

SigningKey create_signing_key(const std::filesystem::path& path) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) throw patchlib::Error("cannot generate a P-256 key: " + openssl_reason());
  BioPtr pem(BIO_new(BIO_s_mem()), BIO_free);
  if (!pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw patchlib::Error("cannot encode the new key: " + openssl_reason());
  char* data = nullptr;
  const long size = BIO_get_mem_data(pem.get(), &data);

  // Created readable by its owner alone, and never over an existing file: replacing a key by
  // mistake would lock out every player whose updater trusts only the old one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create the key file", path, std::strerror(errno));
  bool written = ::fchmod(fd, 0600) == 0;  // whatever the umask left
  for (long done = 0; written && done < size;) {
    const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    done += n > 0 ? n : 0;
  }
  const int saved = errno;
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(path.c_str());
    fail("cannot write the key file", path, std::strerror(saved));
  }
  return wrap(std::move(key));
}

SigningKey load_signing_key(const std::filesystem::path& path) {
  BioPtr file(BIO_new_file(path.c_str(), "rb"), BIO_free);
  if (!file) fail("cannot open the key file", path, std::strerror(errno));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(file.get(), nullptr, no_passphrase, nullptr), EVP_PKEY_free);
  if (!key) fail("cannot read the key file", path, "not an unencrypted PEM private key (" + openssl_reason() + ")");
  if (!is_p256(key.get())) fail("cannot sign with", path, "not an ECDSA P-256 key");
  return wrap(std::move(key));
}

std::string sign_message(const SigningKey& key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.state->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, bytes, message.size()) != 1)
    throw patchlib::Error("cannot sign: " + openssl_reason());
  std::string der(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &length, bytes, message.size()) != 1)
    throw patchlib::Error("cannot sign: " + openssl_reason());
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)),
                                                            ECDSA_SIG_free);
  if (!sig) throw patchlib::Error("cannot decode the signature: " + openssl_reason());
  std::string raw(64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32)
    throw patchlib::Error("cannot encode the signature");
  return raw;
}

}  // namespace publisher
