#include "patchlib/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(Utf8, DecodesInvalidUtf8BytePerByte) {
  EXPECT_TRUE(patchlib::decode_utf8("a\xC3\xA9") == U"aé");
  EXPECT_TRUE(patchlib::decode_utf8("\xFF"
                                    "a") == (std::u32string{0xDCFF, U'a'}));
  EXPECT_TRUE(patchlib::decode_utf8("\xC0\xAF") == (std::u32string{0xDCC0, 0xDCAF})) << "overlong";
}

// The publisher refuses a name that is not UTF-8; each sequence the decoder must not accept.
TEST(Utf8, TellsValidTextFromEveryKindOfInvalid) {
  struct Case {
    const char* desc;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "data/a.pak", true},
      {"two, three and four bytes", "\xC3\xA9\xE6\x9B\xB4\xF0\x9F\x98\x80", true},
      {"the last code point", "\xF4\x8F\xBF\xBF", true},
      {"Latin-1 byte", "caf\xE9", false},
      {"lone continuation byte", "\x80", false},
      {"sequence cut at the end", "a\xE6\x9B", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte form", "\xE0\x80\xAF", false},
      {"surrogate half", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.valid, patchlib::is_utf8(c.text)) << c.desc;
}

TEST(Utf8, EncodesEachLengthAsDecodingReadsIt) {
  for (const char32_t c : {U'a', U'\u00E9', U'\u66F4', U'\U0001F600', U'\U0010FFFF'})
    EXPECT_TRUE(patchlib::decode_utf8(patchlib::encode_utf8(c)) == std::u32string(1, c))
        << std::hex << static_cast<std::uint32_t>(c);
}
