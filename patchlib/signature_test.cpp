// Verification against signatures made by the openssl command-line tool: the same table runs on
// the OpenSSL and the BCrypt backend.
#include "patchlib/signature.hpp"

#include <gtest/gtest.h>

#include "patchlib/base64.hpp"
#include "patchlib/signed_manifest.hpp"
#include "test_support/signed_release.hpp"
#include "test_support/test_support.hpp"

namespace patchlib {
namespace {

using namespace test_support;

PublicKey key_of(const char* base64) { return parse_public_key(*base64_decode(base64)); }
std::string bytes_of(const char* base64) { return *base64_decode(base64); }

TEST(Signature, KeyIdIsTheStartOfTheSpkiDigest) {
  EXPECT_EQ(KEY_A_ID, key_of(KEY_A).id);
  EXPECT_EQ(KEY_B_ID, key_id_of(bytes_of(KEY_B)));
}

TEST(Signature, RefusesKeysThatAreNotP256) {
  std::string off_curve = bytes_of(KEY_A);
  off_curve.back() = static_cast<char>(off_curve.back() ^ 1);  // y no longer fits x
  std::string compressed = bytes_of(KEY_A).substr(0, 27 + 32);
  compressed[1] = 0x39, compressed[24] = 0x22, compressed[26] = 0x02;  // the lengths and tag of the 33-byte form
  struct Case {
    const char* desc;
    std::string spki;
  };
  const Case cases[] = {
      {"a P-384 key", bytes_of(KEY_P384)},         {"the point off the curve", off_curve},
      {"a compressed point", compressed},          {"cut short", bytes_of(KEY_A).substr(0, 60)},
      {"a trailing byte", bytes_of(KEY_A) + '\0'}, {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    expect_error([&] { parse_public_key(c.spki); }, "not an ECDSA P-256 public key");
  }
}

TEST(Signature, VerifiesOnlyTheSignedBytesByTheSigningKey) {
  Json unsigned_release = parse_json_strict(RELEASE);
  const std::string release = signed_bytes(unsigned_release);
  std::string flipped = bytes_of(RELEASE_SIG_A);
  flipped[40] = static_cast<char>(flipped[40] ^ 0x10);
  struct Case {
    const char* desc;
    const char* key;
    std::string message;
    std::string sig;
    bool valid;
  };
  const Case cases[] = {
      {"A's signature", KEY_A, release, bytes_of(RELEASE_SIG_A), true},
      {"B's signature", KEY_B, release, bytes_of(RELEASE_SIG_B), true},
      {"A's signature checked with B", KEY_B, release, bytes_of(RELEASE_SIG_A), false},
      {"one bit of s flipped", KEY_A, release, flipped, false},
      {"one byte more in the message", KEY_A, release + " ", bytes_of(RELEASE_SIG_A), false},
      {"another release's signature", KEY_A, release, bytes_of(EXPIRING_RELEASE_SIG_A), false},
      {"r||s cut to 63 bytes", KEY_A, release, bytes_of(RELEASE_SIG_A).substr(0, 63), false},
      {"all zero", KEY_A, release, std::string(64, '\0'), false},
      {"empty", KEY_A, release, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.valid, verify_signature(key_of(c.key), c.message, c.sig)) << c.desc;
}

TEST(SignedManifest, SignedBytesLeaveOutOnlyTheSignatures) {
  Json signed_release = with_signatures(RELEASE, {{KEY_A_ID, RELEASE_SIG_A}});
  const std::string before = dump_json_bytes(signed_release);
  EXPECT_EQ(RELEASE, signed_bytes(signed_release));
  EXPECT_EQ(before, dump_json_bytes(signed_release)) << "the signatures are back in place";
  Json unsigned_release = parse_json_strict(RELEASE);
  EXPECT_EQ(RELEASE, signed_bytes(unsigned_release));
}

TEST(SignedManifest, RoundTripsThroughReaderAndWriterUnchanged) {
  // The local state is the received manifest written back: it must keep every byte the
  // signature covers, and the signatures themselves.
  const std::string published =
      dump_json_bytes(with_signatures(RELEASE, {{KEY_A_ID, RELEASE_SIG_A}, {KEY_B_ID, RELEASE_SIG_B}}));
  Json read_back = parse_json_strict(published);
  EXPECT_EQ(published, dump_json_bytes(read_back));
  EXPECT_TRUE(verify_signature(key_of(KEY_A), signed_bytes(read_back), bytes_of(RELEASE_SIG_A)));
  EXPECT_EQ(published, dump_json_bytes(read_back));
}

TEST(SignedManifest, SequenceOf) {
  struct Case {
    const char* desc;
    const char* doc;
    std::optional<std::uint64_t> sequence;
  };
  const Case cases[] = {
      {"absent counts as 0", R"({"files": {}})", 0},
      {"a whole number", R"({"sequence": 7})", 7},
      {"the largest", R"({"sequence": 18446744073709551615})", UINT64_MAX},
      {"negative", R"({"sequence": -1})", std::nullopt},
      {"a fraction", R"({"sequence": 1.5})", std::nullopt},
      {"a string", R"({"sequence": "3"})", std::nullopt},
      {"not an object", "[]", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.sequence, sequence_of(parse_json_strict(c.doc))) << c.desc;
}

}  // namespace
}  // namespace patchlib
