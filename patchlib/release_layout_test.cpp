// The published layout's URLs.
#include "patchlib/release_layout.hpp"

#include <gtest/gtest.h>

namespace patchlib {
namespace {

// One table for both forms: S3 signs keys and query values in them too.
TEST(ReleaseLayout, EncodesUrlPathsAndQueryValues) {
  struct Case {
    const char* text;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"data/x-y_z~.1.pak", "data/x-y_z~.1.pak", "data%2Fx-y_z~.1.pak"},
      {"a b.txt", "a%20b.txt", "a%20b.txt"},
      {"é", "%C3%A9", "%C3%A9"},
      {"地圖/a", "%E5%9C%B0%E5%9C%96/a", "%E5%9C%B0%E5%9C%96%2Fa"},
      {"100%+a&b?c#d=e", "100%25%2Ba%26b%3Fc%23d%3De", "100%25%2Ba%26b%3Fc%23d%3De"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.path, encode_url_path(c.text)) << c.text;
    EXPECT_EQ(c.query, encode_url_query(c.text)) << c.text;
  }
}

TEST(ReleaseLayout, NamesFilesAndIndexesUnderTheBase) {
  EXPECT_EQ("https://h/r/files/data/a%20b.pak", file_url("https://h/r", "data/a b.pak"));
  EXPECT_EQ("https://h/r/chunks/" + std::string(64, 'a'), chunk_index_url("https://h/r", std::string(64, 'a')));
  EXPECT_EQ("https://h/r/objects/" + std::string(64, 'b'), object_url("https://h/r", std::string(64, 'b')));
}

}  // namespace
}  // namespace patchlib
