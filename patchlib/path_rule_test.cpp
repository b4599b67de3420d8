#include "patchlib/path_rule.hpp"

#include <string>

#include <gtest/gtest.h>

namespace patchlib {
namespace {

TEST(PathRule, AcceptsOnlyPathsInsideTheFolder) {
  using namespace std::string_literals;
  struct Case {
    const char* desc;
    std::string rel;
    bool ok;
  };
  const Case cases[] = {
      {"plain file", "KUV.exe", true},
      {"nested", "data/maps/a.pak", true},
      {"space and non-ASCII", "data/地圖 一/é.txt", true},
      {"dots inside a name", "a..b/.hidden/x.y", true},
      {"device name", "NUL", false},
      {"device name, lower case, with extension", "data/con.txt", false},
      {"device name with two extensions", "Aux.tar.gz", false},
      {"device name, space before the extension", "nul .txt", false},
      {"serial port", "maps/COM1.dat", false},
      {"parallel port, mixed case", "lPt9", false},
      {"port zero", "com0.log", false},
      {"port with superscript digit", "COM\u00b9.x", false},
      {"device name as a folder", "prn/readme.txt", false},
      {"trailing dot", "data/a.", false},
      {"trailing space", "data /a", false},
      {"device name inside a longer name", "console.txt", true},
      {"port number too high", "COM10", true},
      {"port without digit", "LPT.txt", true},
      {"leading space is kept by Windows", " a", true},
      {"empty", "", false},
      {"leading slash", "/a", false},
      {"backslash", "a\\b", false},
      {"drive letter", "C:x", false},
      {"colon later", "data/a:b", false},
      {"empty component", "a//b", false},
      {"trailing slash", "a/", false},
      {"dot component", "./a", false},
      {"dot-dot at the end", "a/..", false},
      {"dot-dot alone", "..", false},
      {"dot-dot inside", "a/../../b", false},
      {"NUL", "a\0b"s, false},
      {"unit separator", "a\x1f", false},
      {"line feed", "a\nb", false},
      {"DEL is allowed", "a\x7f", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ok, meets_path_rule(c.rel)) << c.desc;
}

}  // namespace
}  // namespace patchlib
