/*
 * Converts the same samples in both directions between UTF-8 and UTF-16, then checks that an
 * invalid byte becomes U+FFFD.
 */
#include "patchlib/win_text.hpp"

#include <gtest/gtest.h>

namespace patchlib {
namespace {

TEST(WinText, ConvertsBetweenUtf8AndUtf16) {
  struct Case {
    const char* desc;
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"ASCII", "KUV.exe", L"KUV.exe"},
      {"two- and three-byte sequences", "地圖/é.txt", L"\u5730\u5716/\u00e9.txt"},
      {"outside the BMP: a surrogate pair", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.utf16, to_utf16(c.utf8)) << c.desc;
    EXPECT_EQ(c.utf8, to_utf8(c.utf16)) << c.desc;
  }
}

TEST(WinText, ReplacesWhatIsNotUtf8) {
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(L"a\uFFFDb", to_utf16("a\xFF"
                                  "b"));
}

}  // namespace
}  // namespace patchlib
