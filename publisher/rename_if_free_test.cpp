#include "publisher/rename_if_free.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/test_support.hpp"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace publisher {
namespace {

TEST(RenameIfFree, MovesOnlyToAFreeName) {
  struct Case {
    const char* desc;
    const char* at_target;  // what is at the target before; nullptr: nothing
    bool moved;
  };
  const Case cases[] = {
      {"a free name", nullptr, true},
      {"a file in the way", "in place", false},
      {"an empty file in the way", "", false},
  };
  for (const Case& c : cases) {
    const TempDir tmp;
    write_file(tmp / "from", "new");
    if (c.at_target) write_file(tmp / "to", c.at_target);
    EXPECT_EQ(c.moved, rename_if_free(tmp / "from", tmp / "to")) << c.desc;
    EXPECT_EQ(c.moved ? "new" : c.at_target, read_file(tmp / "to")) << c.desc;
    EXPECT_EQ(!c.moved, fs::exists(tmp / "from")) << c.desc;
  }
}

}  // namespace
}  // namespace publisher
