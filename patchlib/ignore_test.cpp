#include "patchlib/ignore.hpp"

#include <gtest/gtest.h>

#include "test_support/test_support.hpp"

using patchlib::is_ignored;

TEST(Norm, BackslashesBecomeSlashes) {
  EXPECT_EQ("a/b/c", patchlib::_norm("a\\b/c"));
  EXPECT_EQ("plain", patchlib::_norm("plain"));
}

TEST(IsIgnored, WholePathOrLastComponent) {
  struct Case {
    const char* desc;
    std::vector<std::string> patterns;
    const char* rel;
    bool ignored;
  };
  const Case cases[] = {
      {"last component of a deep file", {"*.log"}, "logs/a.log", true},
      {"file at the top", {"*.log"}, "a.log", true},
      {"folder form of cache", {"cache/"}, "cache/", true},
      {"cache/* matches the folder form", {"cache/*"}, "cache/", true},
      {"cache alone misses the folder form", {"cache"}, "cache/", false},
      {"cache/ misses a deeper folder", {"cache/"}, "data/cache/", false},
      {"*cache/ reaches a deeper folder", {"*cache/"}, "data/cache/", true},
      {"*/cache/ reaches a deeper folder", {"*/cache/"}, "data/cache/", true},
      {"star takes a folder by its empty last component", {"*"}, "data/", true},
      {"star takes a file", {"*"}, "a.txt", true},
      {"empty pattern takes every folder", {""}, "data/", true},
      {"empty pattern takes no file", {""}, "a.txt", false},
      {"*.tmp takes a file", {"*.tmp"}, "a/x.tmp", true},
      {"*.tmp misses a folder", {"*.tmp"}, "a/x.tmp/", false},
      {"*.tmp/ takes a folder", {"*.tmp/"}, "a/x.tmp/", true},
      {"no patterns", {}, "a.txt", false},
      {"second pattern", {"*.log", "*.txt"}, "a.txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ignored, is_ignored(c.rel, c.patterns)) << c.desc;
}

TEST(IsIgnored, InvalidPatternFailsWhenTheTestReachesIt) {
  const std::vector<std::string> patterns{"*.log", "[z-a]"};
  EXPECT_TRUE(is_ignored("a.log", patterns)) << "the first pattern decides before the second is read";
  test_support::expect_error([&] { is_ignored("a.txt", patterns); }, "invalid pattern '[z-a]': descending range z-a");
}

#ifdef _WIN32
TEST(IsIgnored, WindowsFoldsCaseAndSeparators) {
  EXPECT_TRUE(is_ignored("kuv.pak", {"*.PAK"}));
  EXPECT_TRUE(is_ignored("Data/Cache/", {"data\\cache/"}));
}
#endif
