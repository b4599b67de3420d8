#include "patchlib/long_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patchlib/file_io.hpp"
#include "patchlib/folder_entries.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/walk.hpp"
#include "test_support/test_support.hpp"

namespace patchlib {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
TEST(LongPath, TheLongFormAsTheFileSystemTakesIt) {
  const std::wstring deep(260, L'd');                 // one name past MAX_PATH by itself
  const std::wstring edge(LONG_PATH_FROM - 3, L'e');  // "C:\" and this: at the limit
  const struct {
    const char* what;
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {"short: as it is", L"C:\\Games\\Quenvar\\a.pak", L"C:\\Games\\Quenvar\\a.pak"},
      {"short with forward slashes: as it is", L"C:/Games/a.pak", L"C:/Games/a.pak"},
      {"one short of the limit", L"C:\\" + edge.substr(1), L"C:\\" + edge.substr(1)},
      {"at the limit", L"C:\\" + edge, L"\\\\?\\C:\\" + edge},
      {"long", L"C:\\Games\\" + deep + L"\\a.pak", L"\\\\?\\C:\\Games\\" + deep + L"\\a.pak"},
      {"long, forward slashes and doubled separators", L"C:/Games//" + deep + L"/a.pak",
       L"\\\\?\\C:\\Games\\" + deep + L"\\a.pak"},
      {"long, with . and ..", L"C:\\Games\\.\\x\\..\\" + deep + L"\\.\\a.pak",
       L"\\\\?\\C:\\Games\\" + deep + L"\\a.pak"},
      {"long, on a share", L"\\\\server\\share\\" + deep + L"\\a.pak",
       L"\\\\?\\UNC\\server\\share\\" + deep + L"\\a.pak"},
      {"in the long form already", L"\\\\?\\C:\\Games\\a.pak", L"\\\\?\\C:\\Games\\a.pak"},
      {"a device", L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, long_path(fs::path(c.path)).native()) << c.what;

  // A relative path is made absolute from the current folder first.
  const fs::path relative = fs::path(deep) / L"a.pak";
  EXPECT_EQ(L"\\\\?\\" + (fs::current_path() / relative).lexically_normal().native(), long_path(relative).native());
}
#endif

TEST(LongPath, AFileDeeperThanMaxPathIsWrittenAndReadBack) {
  test_support::TempDir dir;
  fs::path deep = dir.path();
  std::string rel;
  for (int i = 0; i < 8; ++i) {
    deep /= std::string(40, static_cast<char>('a' + i));
    rel += std::string(40, static_cast<char>('a' + i)) + "/";
  }
  rel += "\xc3\xa9t\xc3\xa9.dat";
  const fs::path file = deep / path_from_utf8("\xc3\xa9t\xc3\xa9.dat");
  ASSERT_GT(file.native().size(), 330u);
  fs::create_directories(long_path(deep));
  write_file_atomic(file, "deep");
  EXPECT_EQ("deep", read_file_bytes(file));
  EXPECT_TRUE(fs::exists(long_path(file)));
#ifndef _WIN32
  EXPECT_EQ(file, long_path(file));  // no limit here
#endif

  // The walks list it in the ordinary form, relative to where they began, and remove it whole.
  std::vector<std::string> walked;
  for (const ClientFile& found : iter_files(dir.path())) {
    walked.push_back(found.rel);
    EXPECT_EQ(file, found.full);
  }
  EXPECT_EQ(std::vector<std::string>{rel}, walked);
  std::error_code ec;
  const std::vector<FolderEntry> tree = list_tree(dir.path(), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(9u, tree.size());  // eight folders and the file
  EXPECT_EQ(file, tree.back().path);
  EXPECT_EQ(fs::file_type::regular, tree.back().type);
  remove_tree(dir.path() / std::string(40, 'a'), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(list_folder(dir.path(), ec).empty());
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
}  // namespace patchlib
