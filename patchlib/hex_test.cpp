#include "patchlib/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

TEST(Hex, WritesEveryDigitAndReadsItBack) {
  const std::array<unsigned char, 9> bytes = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xff};
  EXPECT_EQ("000123456789abcdff", patchlib::to_hex(bytes));
  std::array<unsigned char, 9> back{};
  EXPECT_TRUE(patchlib::from_hex("000123456789abcdff", back));
  EXPECT_EQ(bytes, back);
  std::string upper;
  patchlib::append_hex(upper, 0xaf, patchlib::HexCase::upper);
  EXPECT_EQ("AF", upper);
}

// A manifest's digest has one spelling: anything else must not read as a digest.
TEST(Hex, ReadsOnlyLowerCaseDigitsOfTheExactLength) {
  struct Case {
    const char* desc;
    const char* text;
  };
  const Case cases[] = {
      {"upper-case letter", "0A"}, {"past f", "0g"}, {"one digit short", "0"},
      {"one digit more", "0a0"},   {"a sign", "+a"}, {"a space", " a"},
  };
  for (const Case& c : cases) {
    std::array<unsigned char, 1> out{};
    EXPECT_FALSE(patchlib::from_hex(c.text, out)) << c.desc;
  }
}
