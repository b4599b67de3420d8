#include "patchlib/printable.hpp"

#include <string>

#include <gtest/gtest.h>

namespace patchlib {
namespace {

TEST(Printable, ShowsControlCharactersAndStrayBytes) {
  struct Case {
    const char* desc;
    std::string rel;
    const char* shown;
  };
  const Case cases[] = {
      {"plain", "data/a b.pak", "data/a b.pak"},
      {"UTF-8 kept as it is", "地圖/é.txt", "地圖/é.txt"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"tab, line feed and unit separator, hex in lower case", "\t\n\x1f", "\\x09\\x0a\\x1f"},
      {"DEL and space are not control characters below U+0020", " \x7f", " \x7f"},
      {"a byte that is not UTF-8", "\xff-x.bin", "\\xff-x.bin"},
      {"a truncated sequence", "a\xe5\x9c", "a\\xe5\\x9c"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, printable(c.rel)) << c.desc;
}

}  // namespace
}  // namespace patchlib
