#include "patchlib/folder_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support/test_support.hpp"

namespace patchlib {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

std::vector<std::string> names(std::vector<FolderEntry> entries, const fs::path& under) {
  std::vector<std::string> out;
  for (const FolderEntry& e : entries) out.push_back(e.path.lexically_relative(under).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FolderEntries, ListsEachEntryWithItsOwnType) {
  TempDir dir;
  write_file(dir / "a.pak", "a");
  fs::create_directories(dir / "data" / "maps");
  write_file(dir / "data" / "maps" / "m.dat", "m");
  std::error_code ec;
  std::vector<FolderEntry> top = list_folder(dir.path(), ec);
  ASSERT_FALSE(ec) << ec.message();
  std::sort(top.begin(), top.end(), [](const FolderEntry& x, const FolderEntry& y) { return x.path < y.path; });
  ASSERT_EQ(2u, top.size());
  EXPECT_EQ(dir / "a.pak", top[0].path);
  EXPECT_EQ(fs::file_type::regular, top[0].type);
  EXPECT_EQ(dir / "data", top[1].path);
  EXPECT_EQ(fs::file_type::directory, top[1].type);

  const std::vector<FolderEntry> tree = list_tree(dir.path(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ((std::vector<std::string>{"a.pak", "data", "data/maps", "data/maps/m.dat"}), names(tree, dir.path()));
  const auto at = [&](const std::string& rel) {
    return std::find_if(tree.begin(), tree.end(), [&](const FolderEntry& e) { return e.path == dir / rel; });
  };
  EXPECT_LT(at("data/maps"), at("data/maps/m.dat")) << "a folder before what it holds";

  for (const fs::path& missing : {dir / "gone", dir / "a.pak"}) {
    EXPECT_TRUE(list_folder(missing, ec).empty());
    EXPECT_TRUE(ec) << missing;
    list_tree(missing, ec);
    EXPECT_TRUE(ec) << missing;
  }
}

TEST(FolderEntries, RemovesATreeAndOnlyEmptyFolders) {
  TempDir dir;
  fs::create_directories(dir / "tree" / "a" / "b");
  write_file(dir / "tree" / "a" / "b" / "f", "f");
  write_file(dir / "tree" / "g", "g");
  std::error_code ec;
  remove_tree(dir / "tree", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(dir / "tree"));
  remove_tree(dir / "tree", ec);  // nothing there: no error
  EXPECT_FALSE(ec) << ec.message();
  write_file(dir / "file", "x");
  remove_tree(dir / "file", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(dir / "file"));

  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full");
  write_file(dir / "full" / "x", "x");
  write_file(dir / "plain", "");
  for (const char* name : {"empty", "full", "plain", "gone"}) remove_if_empty_folder(dir / name);
  EXPECT_FALSE(fs::exists(dir / "empty"));
  EXPECT_TRUE(fs::exists(dir / "full" / "x"));
  EXPECT_TRUE(fs::exists(dir / "plain"));
}

#ifndef _WIN32
TEST(FolderEntries, LinksAreListedAsLinksAndNeverFollowed) {
  TempDir dir;
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "keep", "k");
  fs::create_directories(dir / "tree");
  fs::create_directory_symlink(dir / "elsewhere", dir / "tree" / "link");
  std::error_code ec;
  const std::vector<FolderEntry> tree = list_tree(dir / "tree", ec);
  ASSERT_EQ(1u, tree.size());
  EXPECT_EQ(fs::file_type::symlink, tree[0].type);
  remove_tree(dir / "tree", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ("k", test_support::read_file(dir / "elsewhere" / "keep")) << "what a link points to stays";
}
#endif

}  // namespace
}  // namespace patchlib
