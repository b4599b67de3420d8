#include "patcher/engine/files_in_use.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "patcher/engine/self_path.hpp"
#include "patcher/engine/step_texts.hpp"
#include "patchlib/error.hpp"
#include "test_support/engine/sleep_recorder.hpp"
#include "test_support/manifests.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;

// A stand-in for file_holders: answers `holders` and records what it was asked.
struct FakeHolders {
  std::vector<FileHolder> holders;
  std::vector<std::vector<fs::path>> asked;
  FileHoldersFn fn() {
    return [this](const std::vector<fs::path>& paths) {
      asked.push_back(paths);
      return holders;
    };
  }
};

TEST(FilesInUse, TheRunningGameStopsTheUpdate) {
  const fs::path dir = fs::path("install");
  const struct {
    const char* manifest;
    fs::path exe;
  } cases[] = {
      {R"({"files": {}})", dir / "KUV.exe"},  // the default launch_exe
      {R"({"files": {}, "launch_exe": "bin/game.exe"})", dir / "bin" / "game.exe"},
  };
  for (const auto& c : cases) {
    const patchlib::ManifestDoc remote = test_support::parse_manifest_doc(c.manifest);
    FakeHolders none;
    refuse_while_game_runs(dir, remote, none.fn());
    ASSERT_EQ(1u, none.asked.size());
    EXPECT_EQ(std::vector<fs::path>{c.exe}, none.asked[0]);

    FakeHolders running{{{"KUV.exe", 4242}}, {}};
    test_support::expect_error_containing([&] { refuse_while_game_runs(dir, remote, running.fn()); },
                                          std::string(GAME_RUNNING));
  }
}

TEST(FilesInUse, AHeldFileIsTriedAgainWithGrowingPausesThenNamed) {
  const double patience = HELD_FILE_PATIENCE.count();
  const struct {
    const char* what;
    int held_times;  // how often the rename finds the file held before it succeeds; -1: always
    std::vector<FileHolder> holders;
    std::string error;  // empty: placed
  } cases[] = {
      {"free at once", 0, {}, ""},
      {"let go after three tries", 3, {}, ""},
      {"held throughout, by a program the system names",
       -1,
       {{"MsMpEng.exe", 3112}, {"KUV.exe", 4242}},
       "data/a.pak 正被 MsMpEng.exe（PID 3112）使用，請關閉後再試。"},
      {"held throughout, by a program the system cannot tell", -1, {}, "data/a.pak 正被其他程式使用，請關閉後再試。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int tries = 0;
    const PlaceFn held = [&](const fs::path&, const fs::path&) {
      ++tries;
      if (c.held_times < 0 || tries <= c.held_times) throw FileHeld("cannot rename: sharing violation");
    };
    FakeHolders holders{c.holders, {}};
    test_support::SleepRecorder clock;
    const PlaceFn place = wait_while_held(held, "data/a.pak", holders.fn(), clock.sleep());
    if (c.error.empty()) {
      place("a.pak.part", "a.pak");
      EXPECT_EQ(c.held_times + 1, tries);
      EXPECT_TRUE(holders.asked.empty());
    } else {
      test_support::expect_error_containing([&] { place("a.pak.part", "a.pak"); }, c.error);
      EXPECT_NEAR(patience, std::accumulate(clock.waits.begin(), clock.waits.end(), 0.0), 1e-9);
      EXPECT_EQ(static_cast<int>(clock.waits.size()) + 1, tries);  // once more after the last pause
      ASSERT_EQ(1u, holders.asked.size());
      EXPECT_EQ((std::vector<fs::path>{"a.pak", "a.pak.part"}), holders.asked[0]);
    }
    // Each pause twice the one before, the first short, the last cut to what is left.
    if (!clock.waits.empty()) {
      EXPECT_DOUBLE_EQ(HELD_FILE_FIRST_PAUSE.count(), clock.waits[0]);
    }
    for (std::size_t i = 1; i + 1 < clock.waits.size(); ++i) EXPECT_DOUBLE_EQ(2 * clock.waits[i - 1], clock.waits[i]);
  }
}

TEST(FilesInUse, OtherFailuresAreNotWaitedFor) {
  test_support::SleepRecorder clock;
  FakeHolders holders;
  const PlaceFn place = wait_while_held([](const fs::path&, const fs::path&) { throw patchlib::Error("read-only"); },
                                        "a.pak", holders.fn(), clock.sleep());
  test_support::expect_error_containing([&] { place("a.pak.part", "a.pak"); }, "read-only");
  EXPECT_TRUE(clock.waits.empty());
  EXPECT_TRUE(holders.asked.empty());
}

TEST(FileHolders, NamesTheProcessesThatRunAFile) {
  test_support::TempDir dir;
  test_support::write_file(dir / "a.pak", "a");
  EXPECT_TRUE(file_holders({}).empty());
  EXPECT_TRUE(file_holders({dir / "a.pak", dir / "gone.pak"}).empty());
#ifndef _WIN32
  // Windows: the Restart Manager, which Wine answers with "not implemented"; the Wine tests
  // run the update against a program holding a file.
  // Other tests of this binary may run beside this one.
  const std::vector<FileHolder> holders = file_holders({running_executable()});
  const auto self = std::find_if(holders.begin(), holders.end(), [](const FileHolder& holder) {
    return holder.pid == static_cast<std::uint32_t>(getpid());
  });
  ASSERT_NE(holders.end(), self);
  EXPECT_FALSE(self->program.empty());
#endif
}

#ifdef _WIN32
TEST(FileHolders, ARenameOverAFileOpenWithoutSharingIsHeld) {
  test_support::TempDir dir;
  test_support::write_file(dir / "a.pak", "old");
  test_support::write_file(dir / "a.pak.part", "new");
  HANDLE held = CreateFileW((dir / "a.pak").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_THROW(replace_file(dir / "a.pak.part", dir / "a.pak"), FileHeld);
  CloseHandle(held);
  replace_file(dir / "a.pak.part", dir / "a.pak");
  EXPECT_EQ("new", test_support::read_file(dir / "a.pak"));
}
#endif

}  // namespace
}  // namespace patcher
