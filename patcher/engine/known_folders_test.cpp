#include "patcher/engine/known_folders.hpp"

#include <gtest/gtest.h>

namespace patcher {
namespace {

TEST(KnownFolders, ARemovedTreeTakesOnlyItsOwnFolders) {
  const struct {
    const char* folder;
    bool kept;
  } cases[] = {
      {"maps", false},   {"maps/a", false},   {"maps/a/b", false}, {"maps2", true},
      {"mapsa/b", true}, {"data/maps", true}, {"ma", true},
  };
  KnownFolders known;
  for (const auto& c : cases) known.add(c.folder);
  known.forget_tree("maps");
  for (const auto& c : cases) EXPECT_EQ(c.kept, known.contains(c.folder)) << c.folder;
}

}  // namespace
}  // namespace patcher
