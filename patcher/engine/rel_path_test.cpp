#include "patcher/engine/rel_path.hpp"

#include <gtest/gtest.h>

namespace patcher {
namespace {

TEST(RelPath, EncodesUrlPaths) {
  struct Case {
    const char* rel;
    const char* url;
  };
  const Case cases[] = {
      {"data/x-y_z~.1.pak", "data/x-y_z~.1.pak"},
      {"a b.txt", "a%20b.txt"},
      {"é", "%C3%A9"},
      {"地圖/a", "%E5%9C%B0%E5%9C%96/a"},
      {"100%+a&b?c#d", "100%25%2Ba%26b%3Fc%23d"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.url, encode_url_path(c.rel)) << c.rel;
}

TEST(RelPath, JoinsComponentsUnderTheFolder) {
  EXPECT_EQ(std::filesystem::path("/inst") / "data" / "sub" / "x.bin", local_path("/inst", "data/sub/x.bin"));
}

}  // namespace
}  // namespace patcher
