/*
 * Checks the hash's hex form against fixed answers for empty, short and long input. Each input
 * goes through a test helper and then through a reused hasher fed in pieces, and both must give
 * the same string.
 */
#include "patchlib/chunk_hash.hpp"

#include <gtest/gtest.h>

#include <string>

#include "patchlib/hex.hpp"
#include "test_support/byte_patterns.hpp"
#include "test_support/hashes.hpp"

// Published indexes must mean the same on every platform: the canonical byte order, known answers.
TEST(ChunkHash, KnownAnswersFedWholeAndInPieces) {
  // 300 rounds of 256 bytes make 76800 bytes, so the loop below feeds 77 pieces, the last of 800.
  std::string ramp;
  for (int i = 0; i < 300; ++i)
    for (int b = 0; b < 256; ++b) ramp += static_cast<char>(b);
  struct Case {
    std::string data;
    const char* xxh3_128;
  };
  const Case cases[] = {
      {"", "99aa06d3014798d86001c324468d497f"},
      {"abc", "06b05ab6733a618578af5f94892f3950"},
      {ramp, "f114a3317b0a159b0361c7d73d4dd255"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.xxh3_128, patchlib::to_hex(test_support::chunk_hash_of(test_support::as_bytes(c.data))));
    patchlib::ChunkHasher hasher;
    // These bytes would change the answer if reset left anything behind.
    hasher.update(test_support::as_bytes("junk"));
    hasher.reset();
    for (std::size_t at = 0; at < c.data.size(); at += 1000)
      hasher.update(test_support::as_bytes(std::string_view(c.data).substr(at, 1000)));
    EXPECT_EQ(c.xxh3_128, patchlib::to_hex(hasher.digest())) << "fed in pieces after a reset";
  }
}
