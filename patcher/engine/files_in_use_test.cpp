#include "patcher/engine/files_in_use.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <span>
#include <string>
#include <thread>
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

// The transport of a lane whose requests are never made here.
const FetchFn no_fetch = [](const HttpRequest&, const ResponseStartFn&, const BytesFn&) {
  FAIL() << "no request expected";
};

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
    const LanePlaceFn place = wait_while_held(held, "data/a.pak", holders.fn());
    const Transport lane(no_fetch, clock.sleep());
    if (c.error.empty()) {
      place("a.pak.part", "a.pak", lane);
      EXPECT_EQ(c.held_times + 1, tries);
      EXPECT_TRUE(holders.asked.empty());
    } else {
      test_support::expect_error_containing([&] { place("a.pak.part", "a.pak", lane); }, c.error);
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
  const LanePlaceFn place = wait_while_held(
      [](const fs::path&, const fs::path&) { throw patchlib::Error("read-only"); }, "a.pak", holders.fn());
  test_support::expect_error_containing([&] { place("a.pak.part", "a.pak", Transport(no_fetch, clock.sleep())); },
                                        "read-only");
  EXPECT_TRUE(clock.waits.empty());
  EXPECT_TRUE(holders.asked.empty());
}

// A run given up meanwhile (another download failed, the player stopped it) waits no longer.
TEST(FilesInUse, TheWaitEndsOnceTheRunIsGivenUp) {
  for (const std::size_t stopped_after : {0u, 1u, 3u}) {  // pauses
    SCOPED_TRACE(stopped_after);
    StopSignal run;
    if (stopped_after == 0) run.stop();
    std::vector<double> waits;
    const Transport lane = Transport(no_fetch, [&](std::chrono::duration<double> s) {
                             waits.push_back(s.count());
                             if (waits.size() == stopped_after) run.stop();
                           }).stopped_by(run);
    int tries = 0;
    FakeHolders holders;
    const LanePlaceFn place = wait_while_held(
        [&](const fs::path&, const fs::path&) {
          ++tries;
          throw FileHeld("cannot rename: sharing violation");
        },
        "a.pak", holders.fn());
    EXPECT_THROW(place("a.pak.part", "a.pak", lane), TransferStopped);
    EXPECT_EQ(stopped_after, waits.size());
    EXPECT_EQ(static_cast<int>(std::max<std::size_t>(stopped_after, 1)), tries);
    EXPECT_TRUE(holders.asked.empty()) << "no holder named for a run that ends otherwise";
  }
}

// transfer_files with a file held throughout and another that fails meanwhile: the run ends with
// that failure without waiting out the held file's patience.
TEST(FilesInUse, AnotherFailureEndsTheWaitForAHeldFile) {
  test_support::TempDir dir;
  const std::string body = "held";
  std::atomic<const std::atomic<bool>*> run_stop{nullptr};
  std::atomic<bool> waiting{false};
  const FetchFn fetch = [&](const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
    if (request.url.ends_with("/held.pak")) {
      run_stop = request.stop;
      on_start(ResponseHead{200, body.size(), ""});
      on_chunk(std::as_bytes(std::span(body)));
      return;
    }
    // Fails once the held file is being waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waiting && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw HttpError("cannot fetch 'broken.pak': HTTP 404", 404);
  };
  std::mutex mutex;
  std::vector<double> waits;
  // The test's clock: a pause lasts until the run is stopped (or, if it never is, a while).
  const SleepFn sleep = [&](std::chrono::duration<double> s) {
    {
      const std::lock_guard lock(mutex);
      waits.push_back(s.count());
    }
    waiting = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(run_stop.load() != nullptr && run_stop.load()->load()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  FakeHolders holders;
  std::atomic<int> tries{0};
  const PlaceFn always_held = [&](const fs::path&, const fs::path&) {
    ++tries;
    throw FileHeld("cannot rename: sharing violation");
  };
  const std::vector<ReleaseFile> files = {
      {"held.pak", patchlib::sha256_of(body), body.size(), dir / "held.pak",
       wait_while_held(always_held, "held.pak", holders.fn())},
      {"broken.pak", patchlib::sha256_of("x"), 1, dir / "broken.pak"},
  };
  test_support::expect_error(
      [&] {
        transfer_files(
            {"https://host/client"}, files, [](std::size_t) {}, {}, Transport(fetch, sleep), 2);
      },
      "cannot fetch 'broken.pak': HTTP 404");
  EXPECT_EQ(1, tries.load());
  EXPECT_EQ(std::vector<double>{HELD_FILE_FIRST_PAUSE.count()}, waits);
  EXPECT_TRUE(holders.asked.empty());
  EXPECT_TRUE(fs::exists(dir / "held.pak.part")) << "kept for the next run";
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
