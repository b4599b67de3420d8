#include "patcher/engine/file_probe.hpp"

#include <gtest/gtest.h>

#include <string>

#include "patchlib/error.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;

TEST(FileProbe, SizesRegularFilesAndNothingElse) {
  test_support::TempDir dir;
  test_support::write_file(dir / "top.txt", "12345");
  test_support::write_file(dir / "a/one", "1");
  test_support::write_file(dir / "a/two", "22");
  test_support::write_file(dir / "b/deep/three", "333");
  test_support::write_file(dir / "empty", "");
  fs::create_directories(dir / "a/folder");
  std::error_code ec;
  fs::create_symlink(dir / "a/two", dir / "b/link", ec);

  struct Case {
    const char* rel;
    std::optional<std::uint64_t> size;
  };
  // In an order that leaves a folder and comes back to it, as the probe keeps one folder open.
  const Case cases[] = {
      {"top.txt", 5}, {"a/one", 1}, {"a/two", 2},      {"a/missing", {}}, {"a/folder", {}},  {"b/deep/three", 3},
      {"a/one", 1},   {"empty", 0}, {"nowhere/x", {}}, {"nowhere/y", {}}, {"top.txt/x", {}}, {"b/deep/three", 3},
  };
  FileProbe probe(dir.path());
  for (const Case& c : cases) EXPECT_EQ(c.size, probe.file_size_if_present(c.rel)) << c.rel;
  if (!ec) {
    EXPECT_EQ(std::optional<std::uint64_t>(2), probe.file_size_if_present("b/link")) << "followed link";
  }
}

TEST(FileProbe, SeesAFolderCreatedAfterItWasFoundMissing) {
  test_support::TempDir dir;
  FileProbe probe(dir.path());
  EXPECT_EQ(std::nullopt, probe.file_size_if_present("later/x"));
  test_support::write_file(dir / "other/y", "y");
  EXPECT_EQ(std::optional<std::uint64_t>(1), probe.file_size_if_present("other/y"));
  test_support::write_file(dir / "later/x", "xx");
  EXPECT_EQ(std::optional<std::uint64_t>(2), probe.file_size_if_present("later/x"));
}

TEST(FileProbe, ReportsANameTooLongForTheFileSystem) {
  // Found by fuzzing the planner: such a key is not "missing" (no file by that name can ever be
  // put in place), it is an OS error that the caller reports like any other file error.
#ifdef _WIN32
  GTEST_SKIP() << "Wine reports such a name as absent; the download then fails to create it";
#endif
  test_support::TempDir dir;
  fs::create_directories(dir / "a");
  FileProbe probe(dir.path());
  const std::string long_name(300, 'n');
  for (const std::string& rel : {long_name, "a/" + long_name, long_name + "/x"}) {
    try {
      probe.file_size_if_present(rel);
      ADD_FAILURE() << "no error for " << rel.size() << " bytes";
    } catch (const patchlib::Error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot read the size of '"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(std::nullopt, probe.file_size_if_present("a/short")) << "the probe goes on after an error";
}

}  // namespace
}  // namespace patcher
