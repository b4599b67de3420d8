// The published layout's URLs.
#include "patchlib/release_layout.hpp"

#include <gtest/gtest.h>

namespace patchlib {
namespace {

TEST(ReleaseLayout, EncodesUrlPaths) {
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

TEST(ReleaseLayout, NamesFilesAndIndexesUnderTheBase) {
  EXPECT_EQ("https://h/r/files/data/a%20b.pak", file_url("https://h/r", "data/a b.pak"));
  EXPECT_EQ("https://h/r/chunks/" + std::string(64, 'a'), chunk_index_url("https://h/r", std::string(64, 'a')));
  EXPECT_EQ("https://h/r/objects/" + std::string(64, 'b'), object_url("https://h/r", std::string(64, 'b')));
}

}  // namespace
}  // namespace patchlib
