#include "patchlib/file_io.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "patchlib/paths.hpp"
#include "test_support/byte_patterns.hpp"
#include "test_support/test_support.hpp"

namespace patchlib {
namespace {

// Longer than one read piece, so a difference past the first piece must still be found.
std::string sample() { return test_support::deterministic_bytes((std::size_t{1} << 20) + 4097, 1); }

TEST(FileIo, FileHoldsComparesEveryByte) {
  const std::string bytes = sample();
  std::string last_differs = bytes;
  last_differs.back() ^= 1;
  struct Case {
    const char* desc;
    std::string on_disk;
    std::string compared;
    bool holds;
  };
  const Case cases[] = {
      {"the same bytes", bytes, bytes, true},
      {"both empty", "", "", true},
      {"last byte differs", last_differs, bytes, false},
      {"file shorter", bytes.substr(0, bytes.size() - 1), bytes, false},
      {"file longer", bytes + "x", bytes, false},
      {"empty file, bytes expected", "", "x", false},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    test_support::write_file(dir / "f", c.on_disk);
    EXPECT_EQ(c.holds, file_holds(dir / "f", c.compared)) << c.desc;
  }
  EXPECT_FALSE(file_holds(dir / "missing", "")) << "a missing file holds nothing, not even no bytes";
  EXPECT_FALSE(file_holds(dir.path(), "")) << "a folder is not a file";
}

TEST(FileIo, ComparisonInPiecesFindsEveryDifference) {
  const std::string bytes = sample();
  const std::string_view all(bytes);
  const std::vector<std::string_view> pieces = {all.substr(0, 10), all.substr(10, std::size_t{1} << 20),
                                                all.substr(10 + (std::size_t{1} << 20))};
  std::string differs_late = bytes;
  differs_late[bytes.size() - 2] ^= 1;
  struct Case {
    const char* desc;
    std::string on_disk;
    bool matches;
  };
  const Case cases[] = {
      {"the same bytes", bytes, true},
      {"a byte differs in the last piece", differs_late, false},
      {"file shorter", bytes.substr(0, bytes.size() - 1), false},
      {"file longer", bytes + "x", false},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    test_support::write_file(dir / "f", c.on_disk);
    FileComparison comparison(dir / "f");
    for (const std::string_view piece : pieces) comparison.next(piece);
    EXPECT_EQ(c.matches, comparison.matches()) << c.desc;
  }
  FileComparison missing(dir / "missing");
  EXPECT_FALSE(missing.matches()) << "a missing file holds nothing, not even no bytes";
}

TEST(FileIo, ReadsAndReplacesWholeFiles) {
  test_support::TempDir dir;
  const std::string bytes = sample();
  write_file_atomic(dir / "f", "old");
  write_file_atomic(dir / "f", bytes);
  EXPECT_TRUE(read_file_bytes(dir / "f") == bytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "f.tmp"));
}

TEST(FileIo, RenamesOverAFileOrSaysWhyNot) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  test_support::write_file(dir / "a", "new");
  test_support::write_file(dir / "b", "old");
  rename_replacing(dir / "a", dir / "b");
  EXPECT_EQ("new", read_file_bytes(dir / "b"));
  EXPECT_FALSE(fs::exists(dir / "a"));

  // A folder that holds a file is never replaced by a file.
  fs::create_directories(dir / "busy" / "inside");
  test_support::write_file(dir / "a", "x");
  test_support::expect_error_containing(
      [&] { rename_replacing(dir / "a", dir / "busy"); },
      "cannot rename '" + path_to_utf8(dir / "a") + "' to '" + path_to_utf8(dir / "busy") + "': ");
  EXPECT_TRUE(fs::exists(dir / "a")) << "the source stays";
  test_support::expect_error_containing([&] { write_file_atomic(dir / "busy", "x"); }, "cannot rename");
  EXPECT_FALSE(fs::exists(dir / "busy.tmp")) << "a failed replacement leaves no temporary file";
}

#ifndef _WIN32  // links need a privilege on Windows; the Windows backend is exercised end to end there
TEST(FileIo, ReplacesALinkPlantedAtTheTemporaryName) {
  test_support::TempDir dir;
  test_support::write_file(dir / "outside", "not ours");
  std::filesystem::create_symlink(dir / "outside", dir / "f.tmp");
  std::filesystem::create_symlink(dir / "nowhere", dir / "g.tmp");  // dangling: would be created
  write_file_atomic(dir / "f", "new");
  write_file_atomic(dir / "g", "new");
  EXPECT_EQ("not ours", read_file_bytes(dir / "outside"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ("new", read_file_bytes(dir / "f"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "f"));
}
#endif

}  // namespace
}  // namespace patchlib
