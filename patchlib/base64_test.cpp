/*
 * Checks the encoder and decoder together: known pairs must convert both ways, and texts outside
 * the padded standard form must decode to nullopt instead of bytes.
 */
#include "patchlib/base64.hpp"

#include <gtest/gtest.h>

namespace patchlib {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  // RFC 4648's vectors: no padding, one and two "=".
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {"\xff\xfe\x00", "//4A"}};
  for (const Case& c : cases) {
    // The last case ends in a zero byte, where char_traits::length would stop at 2, so its length
    // of 3 is given by hand.
    const std::string bytes(c.bytes, std::string_view(c.text) == "//4A" ? 3 : std::char_traits<char>::length(c.bytes));
    EXPECT_EQ(c.text, base64_encode(bytes)) << c.text;
    EXPECT_EQ(bytes, base64_decode(c.text)) << c.text;
  }
}

TEST(Base64, RefusesAnythingButThePaddedStandardForm) {
  struct Case {
    const char* desc;
    const char* text;
  };
  // In "Zh==" the h is 33, binary 100001, and its low four bits lie past the single byte encoded;
  // "Zg==" is the one accepted text.
  const Case cases[] = {
      {"no padding", "Zg"},
      {"length not a multiple of 4", "Zm9vY"},
      {"URL-safe alphabet", "-_8A"},
      {"white space", "Zm9v Yg=="},
      {"line break", "Zm9v\nYg=="},
      {"padding inside", "Zg==Zm9v"},
      {"three padding", "Z==="},
      {"padding bits set", "Zh=="},
      {"not base64 at all", "!!!notbase64!!!!"},
  };
  for (const Case& c : cases) EXPECT_FALSE(base64_decode(c.text).has_value()) << c.desc;
}

}  // namespace
}  // namespace patchlib
