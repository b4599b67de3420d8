/*
 * Checks that folding and the two comparisons touch only A-Z and a-z, whatever bytes surround
 * them.
 */
#include "patchlib/ascii_case.hpp"

#include <gtest/gtest.h>

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // The signs are the direct neighbours of A, Z, a and z, where a range off by one would show. The
  // last two bytes are a UTF-8 capital É, which must not become é.
  EXPECT_EQ("az@[`{ \xC3\x89", patchlib::ascii_lower("AZ@[`{ \xC3\x89"));
  EXPECT_EQ("AZ@[`{ \xC3\xA9", patchlib::ascii_upper("az@[`{ \xC3\xA9"));
  struct Case {
    const char* desc;
    const char *a, *b;
    bool equal, a_starts_with_b;
  };
  const Case cases[] = {
      {"same letters in other cases", "Content-Range:", "content-range:", true, true},
      {"a prefix", "HTTPS://host", "https://", false, true},
      {"longer than the text", "http", "https", false, false},
      {"neighbours of the letters stay apart", "@[", "`{", false, false},
      {"non-ASCII letters are not folded", "\xC3\x89", "\xC3\xA9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.equal, patchlib::equals_ignoring_ascii_case(c.a, c.b)) << c.desc;
    EXPECT_EQ(c.a_starts_with_b, patchlib::starts_with_ignoring_ascii_case(c.a, c.b)) << c.desc;
  }
}
