/*
 * Checks the keys under which two names count as one file: folded_name against fixed bytes and
 * against lower_case on decoded text, and name_key according to the platform it is built for.
 */
#include "patchlib/name_key.hpp"

#include <gtest/gtest.h>

#include <string>

#include "patchlib/lower_case.hpp"
#include "patchlib/utf8.hpp"

TEST(FoldedName, FoldsLettersAndKeepsEverythingElse) {
  struct Case {
    const char* desc;
    std::string name, key;
  };
  // A key can be shorter or longer than its name: the Kelvin sign goes from three bytes to one,
  // U+0130 from two to three. In the last case C3 ends the cut sequence E6 9B and starts a letter
  // of its own, which still folds. The literal is split before "B" because the \xAF escape would
  // otherwise take it in as a hex digit.
  const Case cases[] = {
      {"ASCII", "Data/KUV.EXE", "data/kuv.exe"},
      {"non-ASCII letters", "\xC3\x89t\xC3\xA9.PAK", "\xC3\xA9t\xC3\xA9.pak"},  // Été.PAK
      {"Kelvin sign", "\xE2\x84\xAA", "k"},
      {"dotted capital I becomes i and a combining dot", "\xC4\xB0", "i\xCC\x87"},
      {"CJK unchanged", "\xE6\x9B\xB4\xE6\x96\xB0", "\xE6\x9B\xB4\xE6\x96\xB0"},
      {"stray bytes kept as they are",
       "A\xFF\xC0\xAF"
       "B",
       "a\xFF\xC0\xAF"
       "b"},
      {"a cut sequence before a letter", "\xE6\x9B\xC3\x89", "\xE6\x9B\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, patchlib::folded_name(c.name)) << c.desc;
}

// The wildcard matcher decodes keys again: they must decode to the folded code points of the
// name, stray bytes included, or a pattern would match a folded name differently.
TEST(FoldedName, DecodesToTheLowerCaseOfTheName) {
  for (const std::string name :
       {"\xC3\x89t\xC3\xA9", "\xFF\xC3\x89", "\xE0\x80\xC4\xB0\xBF", "\xF0\x9F\x98", "x\xED\xA0\x80"})
    EXPECT_TRUE(patchlib::decode_utf8(patchlib::folded_name(name)) == patchlib::lower_case(patchlib::decode_utf8(name)))
        << name;
}

TEST(NameKey, FoldsOnlyWhereTheFileSystemIgnoresCase) {
#ifdef _WIN32
  EXPECT_EQ(patchlib::name_key("Data/\xC3\x89t\xC3\xA9"), patchlib::name_key("data/\xC3\xA9t\xC3\xA9"));
#else
  // Without _WIN32 the key is the name itself, so even ASCII case keeps two names apart.
  EXPECT_NE(patchlib::name_key("Data/a"), patchlib::name_key("data/a"));
  EXPECT_EQ("Data/\xFF", patchlib::name_key("Data/\xFF"));
#endif
}
