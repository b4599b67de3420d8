#include "patchlib/sha256.hpp"

#include <gtest/gtest.h>

#include "patchlib/file_table.hpp"

using patchlib::sha256_hex_of;

TEST(Sha256, KnownVectors) {
  struct Case {
    const char* desc;
    std::string in;
    const char* hex;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hex, sha256_hex_of(c.in)) << c.desc;
}

TEST(Sha256, IncrementalEqualsWhole) {
  const std::string data(3 * 1048576 + 7, 'q');
  patchlib::Sha256 h = patchlib::sha256_begin();
  for (std::size_t at = 0; at < data.size(); at += 1048576) {
    const std::size_t n = std::min<std::size_t>(1048576, data.size() - at);
    patchlib::sha256_update(h, std::as_bytes(std::span(data.data() + at, n)));
  }
  EXPECT_EQ(patchlib::sha256_of(data), patchlib::sha256_finish(h));
}

// The bytes and the hex are two finishes of one backend call each: they must name the same digest.
TEST(Sha256, FinishGivesTheBytesTheHexSpells) {
  for (const std::string& data : {std::string(), std::string("abc"), std::string(1048577, 'z')}) {
    patchlib::Sha256 bytes = patchlib::sha256_begin();
    patchlib::sha256_update(bytes, std::as_bytes(std::span(data.data(), data.size())));
    EXPECT_EQ(sha256_hex_of(data), patchlib::sha256_to_hex(patchlib::sha256_finish(bytes))) << data.size();
  }
}
