// Fixed keys and signatures for the signature tests, made once with the openssl command-line
// tool (tests/support/signing.py), so both the OpenSSL and the BCrypt build check the same
// signer's output. The private keys were thrown away: these signatures are all there is.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "patchlib/json.hpp"

namespace test_support {

/// Two P-256 public keys (base64 DER SubjectPublicKeyInfo) and their manifest identifiers.
inline constexpr char KEY_A[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEJGSdK9+ogYz6RsEA/00bGAmnLet+e0y/h8kcod4QzfTDINU93yKc7dBDBKw/"
    "ZYHF80fytHqSGe1o8Es0pTtXqQ==";
inline constexpr char KEY_A_ID[] = "08721ff95fa02b80";
inline constexpr char KEY_B[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEDu78Zt2d++3dpzptvyi2Myw4N8MwkGs0lSKcAkIKdfL0VkeFp4pfmqzxlY3VDL8Txc3jCu5An/"
    "433hh5l6tD4w==";
inline constexpr char KEY_B_ID[] = "8d99501ced2b2aea";
/// A P-384 key: valid, but not of the one scheme releases use.
inline constexpr char KEY_P384[] =
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAET/B0lcq4QIzV+5hhm8+O3OFnVoFu5KYihKWBvG/XN3eTwJ/yueWGMTO3lrbZPmkHIOzrH530dvYrpM6+"
    "vyKajj5449czQeIVIuf0pnYZeuMO7sqtHdFtpykz2MnCxyl/";

/// A one-file release of sequence 2, in canonical form: the bytes the signatures below cover.
inline constexpr char RELEASE[] =
    "{\n"
    "  \"app_name\": \"Quenvar Online\",\n"
    "  \"files\": {\n"
    "    \"readme.txt\": {\n"
    "      \"sha256\": \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\n"
    "      \"size\": 3\n"
    "    }\n"
    "  },\n"
    "  \"launch_exe\": \"KUV.exe\",\n"
    "  \"schema\": 1,\n"
    "  \"sequence\": 2,\n"
    "  \"version\": \"a3bda61d6fb0d79a\"\n"
    "}";
/// RELEASE signed by KEY_A and by KEY_B (base64 of raw r||s).
inline constexpr char RELEASE_SIG_A[] =
    "5Gzf4KWzeBoszI34V1YsM4LE/e3gGWIWVDjRddMufgmcnj/HhDSFF4c+ThRcDTgXWG8qM9x0eCskZzgzV8fy6Q==";
inline constexpr char RELEASE_SIG_B[] =
    "l85SUlQDSE7tZFjKe9hKybla0tyukMlnuEzymBIhI8rMrWdeYecd92kOSUBbpz0cYleDFsjgRqZVqe6g1JiDYQ==";

/// The same release with "expires": "2020-01-01T00:00:00Z", signed by KEY_A.
inline constexpr char EXPIRING_RELEASE[] =
    "{\n"
    "  \"app_name\": \"Quenvar Online\",\n"
    "  \"expires\": \"2020-01-01T00:00:00Z\",\n"
    "  \"files\": {\n"
    "    \"readme.txt\": {\n"
    "      \"sha256\": \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\n"
    "      \"size\": 3\n"
    "    }\n"
    "  },\n"
    "  \"launch_exe\": \"KUV.exe\",\n"
    "  \"schema\": 1,\n"
    "  \"sequence\": 2,\n"
    "  \"version\": \"a3bda61d6fb0d79a\"\n"
    "}";
inline constexpr char EXPIRING_RELEASE_SIG_A[] =
    "b0PK5BlXTb3fn/CPyKSxhnttOWfTc8wCDC5Iza8hJbrkMYxRRFknylGwpEWX5+z1tDcExZnaRa2R7S64U4///g==";

/// `unsigned_text` parsed, with a `signatures` member of one {"key", "sig"} per pair.
inline patchlib::Json with_signatures(std::string_view unsigned_text,
                                      std::initializer_list<std::pair<const char*, const char*>> signatures) {
  patchlib::Json doc = patchlib::parse_json_strict(unsigned_text);
  boost::json::array list;
  for (const auto& [key, sig] : signatures) list.push_back(patchlib::JsonObject{{"key", key}, {"sig", sig}});
  doc.as_object()["signatures"] = std::move(list);
  return doc;
}

}  // namespace test_support
