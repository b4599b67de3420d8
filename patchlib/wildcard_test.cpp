/*
 * Checks the wildcard matcher through tables of pattern, text and expected answer, each run by
 * expect_cases with wildcard_match, which compiles the pattern anew for every call. Further tests
 * cover the error for a descending range, the running time with many stars, and the folding of
 * case and separators, which differs between Windows and other systems. The last test calls
 * lower_case directly on code points and expects the same result on every platform.
 */
#include "patchlib/wildcard.hpp"

#include <gtest/gtest.h>

#include "patchlib/lower_case.hpp"
#include "test_support/test_support.hpp"

using patchlib::wildcard_match;

namespace {

struct Case {
  const char* desc;
  const char* pattern;
  const char* text;
  bool matches;
};

// EXPECT_EQ lets the remaining cases run after a mismatch, and desc names the one that failed.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.matches, wildcard_match(c.pattern, c.text)) << c.desc;
}

}  // namespace

// In "*ab" against "aab" the star first takes nothing, "a" matches and "b" meets the second "a";
// the star then swallows one character and "ab" fits the rest. In C++ source "a\\*" is a, one
// backslash and a star, so a text without a backslash cannot match.
TEST(Wildcard, StarsQuestionMarksAndLiterals) {
  expect_cases({
      {"star crosses slashes", "*.log", "logs/a.log", true},
      {"star matches the empty run", "*", "", true},
      {"star matches line breaks", "a*b", "a\n\nb", true},
      {"whole text must match", "*.log", "a.log.bak", false},
      {"question mark crosses a slash", "a?c", "a/c", true},
      {"question mark is exactly one character", "a?c", "ac", false},
      {"question mark is one code point, not one byte", "?", "é", true},
      {"empty pattern matches only empty text", "", "", true},
      {"empty pattern against a name", "", "a", false},
      {"backslash is ordinary", "a\\*", "a\\bc", true},
      {"backslash does not escape", "a\\*", "a*", false},
      {"several stars", "*a*b*c*", "xxaxxbxxcxx", true},
      {"several stars, missing piece", "*a*b*c*", "xxaxxcxxbxx", false},
      {"star must leave room for the tail", "*ab", "aab", true},
  });
}

// In "[]]" the first "]" is a member and the second closes the set, so the set still matches one
// character. In "[a-]" no member follows the dash before the "]", which leaves "a" and "-" as two
// single members.
TEST(Wildcard, Sets) {
  expect_cases({
      {"negated set excludes", "[!a]x", "ax", false},
      {"negated set admits", "[!a]x", "bx", true},
      {"leading ] is a member", "[]]", "]", true},
      {"leading ] set is one character", "[]]", "]]", false},
      {"] after ! is a member", "[!]]", "]", false},
      {"] after ! negates it", "[!]]", "a", true},
      {"dash last is a member", "[a-]", "-", true},
      {"dash last keeps the other member", "[a-]", "a", true},
      {"dash last is not a range", "[a-]", "b", false},
      {"dash first is a member", "[-a]", "-", true},
      {"range inside", "[a-c]", "b", true},
      {"range outside", "[a-c]", "d", false},
      {"set holds a slash", "a[/]b", "a/b", true},
      {"caret is ordinary", "[^a]", "^", true},
      {"caret does not negate", "[^a]", "b", false},
      {"unclosed [ is ordinary", "[", "[", true},
      {"unclosed [ with more", "[ab", "[ab", true},
      {"unclosed [ is not a set", "[ab", "a", false},
      {"backslash is a member", "[\\]", "\\", true},
      {"code point ranges", "[α-ω]", "λ", true},
  });
}

TEST(Wildcard, DescendingRangeIsAnError) {
  test_support::expect_error([] { wildcard_match("[z-a]", "m"); }, "invalid pattern '[z-a]': descending range z-a");
  // The error comes from compiling the pattern, before the text is looked at, so even an empty
  // text raises it.
  test_support::expect_error([] { wildcard_match("x*[!z-a]", ""); },
                             "invalid pattern 'x*[!z-a]': descending range z-a");
  EXPECT_FALSE(wildcard_match("[z-a", "z")) << "no closing ] means no set, so no range";
}

TEST(Wildcard, ManyStarsDoNotBacktrackExponentially) {
  // Exponential matching would not finish; the star-backtrack method does this in microseconds.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  // Only the last star is ever retried: each retry moves it one character on, until the text runs
  // out with "b" still unmatched.
  EXPECT_FALSE(wildcard_match(pattern + "b", std::string(2000, 'a')));
  // The forty pairs first match the first 40 characters; the last star then grows by 1960 retries,
  // until its "a" is the final character of the text.
  EXPECT_TRUE(wildcard_match(pattern, std::string(2000, 'a')));
}

TEST(Wildcard, CaseAndSeparatorsFollowThePlatform) {
#ifdef _WIN32
  // The pattern is folded before its sets are read, so "[A-C]" becomes the range a to c.
  expect_cases({
      {"case does not count", "*.PAK", "kuv.pak", true},
      {"non-ASCII case does not count", "ÉTÉ*", "été.ogg", true},
      {"Cyrillic", "ЖУК", "жук", true},
      {"slash in pattern is a backslash", "data/*.pak", "data\\a.pak", true},
      {"backslash in pattern is a slash", "data\\*.pak", "data/a.pak", true},
      {"set ranges fold too", "[A-C]x", "bx", true},
  });
#else
  expect_cases({
      {"case counts", "*.PAK", "kuv.pak", false},
      {"slash is not a backslash", "data/*.pak", "data\\a.pak", false},
      {"exact case", "*.PAK", "KUV.PAK", true},
  });
#endif
}

TEST(LowerCase, CommonScripts) {
  struct LowerCase {
    const char* desc;
    std::u32string in, out;
  };
  // No single offset or parity rule fits all rows: U+0100 lowers to U+0101 but U+0141 to U+0142,
  // and in Cyrillic U+0416 moves by 0x20 but U+0400 by 0x50.
  const LowerCase cases[] = {
      {"ASCII", U"KUV.EXE", U"kuv.exe"},
      {"Latin-1", U"ÀÉÎÕÜÞ", U"àéîõüþ"},
      {"Latin Extended-A alternates", U"ĀĂĄŁŽ", U"āăąłž"},
      {"Greek", U"ΑΒΓΣΩΆ", U"αβγσωά"},
      {"Cyrillic", U"ЖЁЯЀ", U"жёяѐ"},
      {"Armenian", U"ԱՖ", U"աֆ"},
      {"full-width Latin", U"ＡＺ", U"ａｚ"},
      {"dotted capital I becomes two code points", U"İ", U"i\u0307"},
      {"Kelvin sign", U"\u212A", U"k"},
      {"CJK unchanged", U"更新", U"更新"},
      {"already lower", U"abc", U"abc"},
  };
  for (const LowerCase& c : cases) EXPECT_TRUE(patchlib::lower_case(c.in) == c.out) << c.desc;
}
