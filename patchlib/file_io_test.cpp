#include "patchlib/file_io.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "patchlib/error.hpp"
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

#ifndef _WIN32
// Sets or clears the immutable flag of `path`; false when the file system or the process cannot.
bool set_immutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}
#endif

// A name held by something that cannot be removed: the reason given is the system's for that,
// not that the name exists.
TEST(FileIo, FreshFileSaysWhyTheNameCannotBeFreed) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  const auto cannot_write = [&](const char* name, const std::error_code& cause) {
    return "cannot write '" + path_to_utf8(dir / name) + "': " + cause.message();
  };
  fs::create_directories(dir / "folder.part" / "inside");
#ifdef _WIN32  // DeleteFileW refuses a folder so
  const std::error_code folder_cause(ERROR_ACCESS_DENIED, std::system_category());
#else
  const std::error_code folder_cause(EISDIR, std::generic_category());
#endif
  test_support::expect_error([&] { create_fresh_file(dir / "folder.part"); },
                             cannot_write("folder.part", folder_cause));
  EXPECT_TRUE(fs::exists(dir / "folder.part" / "inside"));
#ifndef _WIN32
  test_support::write_file(dir / "immutable.part", "kept");
  if (!set_immutable(dir / "immutable.part", true)) GTEST_SKIP() << "cannot set the immutable flag here";
  std::string message;
  try {
    create_fresh_file(dir / "immutable.part");
  } catch (const Error& e) {
    message = e.what();
  }
  set_immutable(dir / "immutable.part", false);  // or the folder could not be removed
  EXPECT_EQ(cannot_write("immutable.part", {EPERM, std::generic_category()}), message);
  EXPECT_EQ("kept", read_file_bytes(dir / "immutable.part"));
#endif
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
