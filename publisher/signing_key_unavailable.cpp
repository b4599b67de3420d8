// The Windows build of publish-release: CNG could sign, but reading and writing the PEM key
// files would need a PKCS#8 codec of its own, so signing stays with the Linux build.
#include "patchlib/error.hpp"
#include "publisher/signing_key.hpp"

namespace publisher {
namespace {

[[noreturn]] void unavailable() {
  throw patchlib::Error("this build of publish-release cannot sign; sign with the Linux build (OpenSSL)");
}

}  // namespace

struct SigningKeyState {};

SigningKey create_signing_key(const std::filesystem::path&) { unavailable(); }
SigningKey load_signing_key(const std::filesystem::path&) { unavailable(); }
std::string sign_message(const SigningKey&, std::string_view) { unavailable(); }

}  // namespace publisher
