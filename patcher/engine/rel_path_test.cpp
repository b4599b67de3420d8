/*
 * Checks that a relative path with forward slashes is joined component by component under the
 * given folder.
 */
#include "patcher/engine/rel_path.hpp"

#include <gtest/gtest.h>

namespace patcher {
namespace {

TEST(RelPath, JoinsComponentsUnderTheFolder) {
  EXPECT_EQ(std::filesystem::path("/inst") / "data" / "sub" / "x.bin", local_path("/inst", "data/sub/x.bin"));
}

}  // namespace
}  // namespace patcher
