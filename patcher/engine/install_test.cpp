// First installation against real folders: the fresh-install test, the player configuration and
// the copy of the executable.
#include "patcher/engine/install.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <optional>

#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/self_path.hpp"
#include "patchlib/json.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

/// Points install_dir() at `dir` for one test and restores it afterwards.
class InstallDirOverride {
 public:
  explicit InstallDirOverride(const std::filesystem::path& dir) { detail::INSTALL_DIR = dir; }
  ~InstallDirOverride() { detail::INSTALL_DIR.reset(); }
  InstallDirOverride(const InstallDirOverride&) = delete;
  InstallDirOverride& operator=(const InstallDirOverride&) = delete;
};

#ifdef _WIN32
constexpr bool FILE_NAMES_IGNORE_CASE = true;
#else
constexpr bool FILE_NAMES_IGNORE_CASE = false;
#endif

patchlib::JsonObject object_of(std::string_view json) { return patchlib::parse_json_strict(json).as_object(); }

TEST(FreshInstall, LooksForTheLocalStateAndTheConfiguredGame) {
  struct Case {
    const char* desc;
    std::vector<const char*> files;
    const char* cfg;
    bool fresh;
  };
  const Case cases[] = {
      {"empty folder", {}, R"({"base_url":"https://h/c"})", true},
      {"only unrelated files", {"patcher", "readme.txt"}, R"({"base_url":"https://h/c"})", true},
      {"only the game's executable", {"KUV.exe"}, R"({"base_url":"https://h/c"})", false},
      {"only the local state", {"manifest.local.json"}, R"({"base_url":"https://h/c"})", false},
      {"configured launch_exe present", {"bin/Game.exe"}, R"({"launch_exe":"bin/Game.exe"})", false},
      {"configured launch_exe replaces the default name", {"KUV.exe"}, R"({"launch_exe":"Game.exe"})", true},
      {"launch_exe that is not a string tests the default", {"KUV.exe"}, R"({"launch_exe":null})", false},
      // Windows' file systems ignore letter case, so there it names the local state itself.
      {"the local state's name in another case", {"Manifest.Local.json"}, R"({})", !FILE_NAMES_IGNORE_CASE},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const char* f : c.files) write_file(dir / f, "x");
    InstallDirOverride at(dir.path());
    EXPECT_EQ(c.fresh, is_fresh_install(object_of(c.cfg))) << c.desc;
  }
}

TEST(PlayerConfig, KeepsOnlyTheThreeMembersUnchanged) {
  struct Case {
    const char* desc;
    const char* cfg;
    const char* written;
  };
  const Case cases[] = {
      {"ten members give three",
       R"({"base_url":"https://cdn.example/client/","app_name":"Quenvar Online","launch_exe":"KUV.exe",)"
       R"("channel":"beta","timeout":30,"mirrors":["a","b"],"extra":{"x":1},"debug":true,"lang":"zh-TW","retries":3})",
       "{\n  \"app_name\": \"Quenvar Online\",\n  \"base_url\": \"https://cdn.example/client/\",\n  \"launch_exe\": "
       "\"KUV.exe\"\n}"},
      {"absent members stay absent", R"({"base_url":"https://h/c","other":1})",
       "{\n  \"base_url\": \"https://h/c\"\n}"},
      {"null is written as null", R"({"base_url":"https://h/c","app_name":null,"z":2})",
       "{\n  \"app_name\": null,\n  \"base_url\": \"https://h/c\"\n}"},
      {"values of any type are copied as they are", R"({"launch_exe":{"win":"a.exe"},"base_url":"https://h/c//"})",
       "{\n  \"base_url\": \"https://h/c//\",\n  \"launch_exe\": {\n    \"win\": \"a.exe\"\n  }\n}"},
  };
  for (const Case& c : cases) {
    TempDir root;
    const std::filesystem::path dir = root / "new/nested/game";
    InstallDirOverride at(dir);
    setup_install_dir(object_of(c.cfg), root / "elsewhere/patcher");
    EXPECT_EQ(c.written, read_file(dir / "patch_config.json")) << c.desc;
  }
}

TEST(SetupInstallDir, OverwritesAnExistingConfiguration) {
  TempDir dir;
  write_file(dir / "patch_config.json", R"({"base_url":"https://old/c","app_name":"old","channel":"beta"})");
  InstallDirOverride at(dir.path());
  setup_install_dir(object_of(R"({"base_url":"https://new/c"})"), dir / "elsewhere/patcher");
  EXPECT_EQ("{\n  \"base_url\": \"https://new/c\"\n}", read_file(dir / "patch_config.json"));
}

#ifndef _WIN32  // mode bits and nanosecond times as POSIX has them
TEST(SetupInstallDir, CopiesTheExecutableWithItsTimesAndMode) {
  TempDir root;
  const std::filesystem::path exe = root / "download/patcher";
  write_file(exe, std::string("\x7f"
                              "ELF binary bytes\0\x01",
                              20));
  ASSERT_EQ(0, ::chmod(exe.c_str(), 0751));
  const struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, exe.c_str(), times, 0));
  write_file(root / "game/patcher", "an older copy, longer than the new one");

  InstallDirOverride at(root / "game");
  setup_install_dir(object_of(R"({"base_url":"https://h/c"})"), exe);

  const std::filesystem::path copy = root / "game/patcher";
  // Times first: reading the files below may move their access times again.
  struct stat src {
  }, dst{};
  ASSERT_EQ(0, ::stat(exe.c_str(), &src));
  ASSERT_EQ(0, ::stat(copy.c_str(), &dst));
  EXPECT_EQ(read_file(exe), read_file(copy));
  EXPECT_EQ(07751 & src.st_mode, 07751 & dst.st_mode);
  EXPECT_EQ(0751u, dst.st_mode & 07777);
  EXPECT_EQ(src.st_atim.tv_sec, dst.st_atim.tv_sec);
  EXPECT_EQ(src.st_atim.tv_nsec, dst.st_atim.tv_nsec);
  EXPECT_EQ(1'500'000'000, dst.st_mtim.tv_sec);
  EXPECT_EQ(987'654'321, dst.st_mtim.tv_nsec);
}
#endif

TEST(SetupInstallDir, TheExecutablesOwnFolderGetsTheConfigurationButNoCopy) {
  // Copying a file onto itself would truncate it first: the executable must stay whole.
  struct Case {
    const char* desc;
    const char* chosen;
  };
  const Case cases[] = {
      {"the same path", "bin"},
      {"with a dot component", "bin/."},
      {"through a parent component", "other/../bin"},
      {"with a doubled separator", "bin//"},
  };
  for (const Case& c : cases) {
    TempDir root;
    const std::filesystem::path exe = root / "bin/patcher";
    write_file(exe, "the running executable");
    InstallDirOverride at(root.path() / c.chosen);
    setup_install_dir(object_of(R"({"base_url":"https://h/c"})"), exe);
    EXPECT_EQ("the running executable", read_file(exe)) << c.desc;
    EXPECT_EQ("{\n  \"base_url\": \"https://h/c\"\n}", read_file(root / "bin/patch_config.json")) << c.desc;
  }
}

TEST(SetupInstallDir, AFailedCopyIsIgnored) {
  TempDir root;
  write_file(root / "download/patcher", "exe");
  // A folder where the copy should go cannot be overwritten by a file.
  std::filesystem::create_directories(root / "game/patcher");
  InstallDirOverride at(root / "game");
  setup_install_dir(object_of(R"({"base_url":"https://h/c"})"), root / "download/patcher");
  EXPECT_EQ("{\n  \"base_url\": \"https://h/c\"\n}", read_file(root / "game/patch_config.json"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "game/patcher"));
}

TEST(SetupInstallDir, AFolderThatCannotBeCreatedRaises) {
  TempDir root;
  write_file(root / "file", "not a folder");
  InstallDirOverride at(root / "file/game");
  test_support::expect_error_containing(
      [&] { setup_install_dir(object_of(R"({"base_url":"https://h/c"})"), root / "download/patcher"); },
      "cannot create folder");
}

TEST(SetupInstallDir, CopiesTheRunningExecutable) {
  TempDir dir;
  InstallDirOverride at(dir.path());
  setup_install_dir(object_of(R"({"base_url":"https://h/c"})"));
  const std::filesystem::path exe = running_executable();
  EXPECT_EQ(std::filesystem::file_size(exe), std::filesystem::file_size(dir.path() / exe.filename()));
}

}  // namespace
}  // namespace patcher
