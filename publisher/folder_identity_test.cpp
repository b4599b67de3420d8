#include "publisher/folder_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/test_support.hpp"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace publisher {
namespace {

TEST(FolderIdentity, TellsFoldersApartByWhatTheyAreNotHowTheyAreNamed) {
  const TempDir tmp;
  fs::create_directories(tmp / "a/b");
  fs::create_directories(tmp / "c");
  const std::optional<FileIdentity> a = file_identity(tmp / "a");
  ASSERT_TRUE(a);
  struct Case {
    const char* desc;
    fs::path path;
    bool same;
  };
  std::vector<Case> cases = {
      {"the same path", tmp / "a", true},
      {"through a parent reference", tmp.path() / "a" / "b" / "..", true},
      {"with a trailing separator", tmp.path() / "a" / "", true},
      {"a sibling", tmp / "c", false},
      {"a subfolder", tmp / "a/b", false},
      {"nothing there", tmp / "missing", false},
  };
#ifdef _WIN32
  cases.push_back({"in other letter case", tmp / "A", true});
#else
  fs::create_directory_symlink(tmp / "a", tmp / "link");
  cases.push_back({"through a symbolic link", tmp / "link", true});
#endif
  for (const Case& c : cases) EXPECT_EQ(c.same, file_identity(c.path) == a) << c.desc;
  EXPECT_FALSE(file_identity(tmp / "missing")) << "nothing there has no identity";
}

TEST(FolderIdentity, FindsTheEnclosingFolder) {
  const TempDir tmp;
  fs::create_directories(tmp / "a/b");
  fs::create_directories(tmp / "c");
  const FileIdentity a = *file_identity(tmp / "a");
  struct Case {
    const char* desc;
    fs::path path;
    fs::path found;
  };
  const Case cases[] = {
      {"the folder itself", tmp / "a", tmp / "a"},
      {"a subfolder", tmp / "a/b", tmp / "a"},
      {"below what exists yet", tmp / "a/b/not-yet/deeper", tmp / "a"},
      {"elsewhere", tmp / "c/x", fs::path()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, enclosing_folder_that_is(c.path, a)) << c.desc;
}

}  // namespace
}  // namespace publisher
