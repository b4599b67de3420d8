// apply_update with several downloads in flight, against a fetch that holds each request until
// the lanes have filled up, and one that fails while others wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "patcher/engine/apply.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/json.hpp"
#include "test_support/engine/install_folder.hpp"
#include "test_support/manifests.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

constexpr int LANES = 4;

class ParallelApplyTest : public InstallFolderTest {
 protected:
  // Files f01..f{count}, f{i} of i bytes, so the plan order is f01, f02, ...
  patchlib::ManifestDoc publish(int count) {
    std::string text = R"({"files": {)";
    for (int i = 1; i <= count; ++i) {
      const std::string rel = name(i);
      text += std::string(i == 1 ? "" : ",") + "\"" + rel + "\": " + entry(std::string(i, 'x'));
      need.push_back(rel);
    }
    return test_support::parse_manifest_doc(text + "}}");
  }
  static std::string name(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i); }
  static std::string rel_of(const HttpRequest& request) { return request.url.substr(request.url.rfind('/') + 1); }

  void apply(
      const patchlib::ManifestDoc& remote, const FetchFn& fetch,
      const SleepFn& sleep = [](std::chrono::duration<double>) {}) {
    apply_update(
        BASE, UpdatePlan{remote, need, 0, {}}, [this](std::string_view line) { log.emplace_back(line); },
        [this](std::string_view, std::uint64_t, std::uint64_t, std::uint64_t gdone, std::uint64_t gtotal) {
          // The callbacks must never overlap, whichever lane reports.
          EXPECT_FALSE(reporting.exchange(true));
          std::this_thread::yield();
          gdones.push_back(gdone);
          total = gtotal;
          reporting = false;
        },
        Transport(fetch, sleep), LANES);
  }

  static void answer(const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
    const std::string body(std::stoul(rel_of(request).substr(1)), 'x');
    on_start(ResponseHead{200, body.size(), ""});
    on_chunk(std::as_bytes(std::span(body)));
  }

  std::vector<std::string> need;
  std::vector<std::string> log;
  std::vector<std::uint64_t> gdones;
  std::uint64_t total = 0;
  std::atomic<bool> reporting{false};
};

TEST_F(ParallelApplyTest, UpToTheLaneCountInFlightLoggedInPlanOrder) {
  const patchlib::ManifestDoc remote = publish(12);
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  int most = 0;
  int started = 0;
  const FetchFn fetch = [&](const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
    {
      std::unique_lock lock(mutex);
      most = std::max(most, ++in_flight);
      ++started;
      changed.notify_all();
      // Held until the lanes are full or every file has been asked for (bounded, so a fault
      // shows as a failure, not a hang).
      changed.wait_for(lock, std::chrono::seconds(5), [&] { return in_flight == LANES || started == 12; });
    }
    answer(request, on_start, on_chunk);
    const std::lock_guard lock(mutex);
    --in_flight;
  };
  apply(remote, fetch);

  EXPECT_EQ(LANES, most);
  std::vector<std::string> expected;
  for (int i = 1; i <= 12; ++i) expected.push_back("下載 (" + std::to_string(i) + "/12) " + name(i));
  EXPECT_EQ(expected, log);
  EXPECT_TRUE(std::is_sorted(gdones.begin(), gdones.end())) << "the whole never goes back";
  EXPECT_EQ(78u, total);
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(std::string(i, 'x'), read_file(dir / name(i)));
  EXPECT_TRUE(fs::exists(dir / "manifest.local.json"));
}

TEST_F(ParallelApplyTest, FirstFailureStopsTheOthersAndStartsNoMore) {
  const patchlib::ManifestDoc remote = publish(10);
  std::mutex mutex;
  std::set<std::string> asked;
  std::atomic<int> stopped{0};
  const FetchFn fetch = [&](const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
    const std::string rel = rel_of(request);
    {
      const std::lock_guard lock(mutex);
      asked.insert(rel);
    }
    if (rel == "f01") return answer(request, on_start, on_chunk);
    if (rel == "f02") {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the others are waiting by now
      throw HttpError("cannot fetch 'f02': HTTP 404", 404);
    }
    // Like the real transports: a request in flight ends once the stop is set.
    ASSERT_NE(nullptr, request.stop);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!request.stop->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++stopped;
    throw TransferStopped();
  };
  test_support::expect_error([&] { apply(remote, fetch); }, "cannot fetch 'f02': HTTP 404");

  // f01 done and its lane on to f05 at most; nothing once f02 had failed.
  EXPECT_TRUE(asked.contains("f02"));
  EXPECT_TRUE(asked.contains("f03") && asked.contains("f04"));
  for (int i = 6; i <= 10; ++i) EXPECT_FALSE(asked.contains(name(i))) << name(i);
  EXPECT_EQ(static_cast<int>(asked.size()) - 2, stopped.load());
  EXPECT_EQ("x", read_file(dir / "f01")) << "files already in place stay";
  EXPECT_FALSE(fs::exists(dir / "manifest.local.json"));
}

// The pauses of the lanes are the caller's, as with one lane: each cut body waits through it.
TEST_F(ParallelApplyTest, CutBodiesPauseThroughTheCallersSleep) {
  const patchlib::ManifestDoc remote = publish(8);
  for (int i = 1; i <= 8; ++i) http.serve(std::string(BASE) + "/files/" + name(i), std::string(i, 'x'));
  for (const int cut : {3, 5, 6}) http.reset_after(std::string(BASE) + "/files/" + name(cut), 1, 1);
  std::mutex mutex;
  std::vector<double> sleeps;
  apply(remote, http.fetch(), [&](std::chrono::duration<double> s) {
    const std::lock_guard lock(mutex);
    sleeps.push_back(s.count());
  });
  EXPECT_EQ((std::vector<double>{1.5, 1.5, 1.5}), sleeps);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(std::string(i, 'x'), read_file(dir / name(i)));
}

// A pause stops the lanes' requests at once and starts none; on resume each file begun goes on
// from what its ".part" holds, and every file is begun (and logged) once.
TEST_F(ParallelApplyTest, PauseStopsTheRequestsAndResumeContinuesTheirParts) {
  constexpr int FILES = 6;
  std::string text = R"({"files": {)";
  const auto body_of = [](int i) { return std::string(2000 + i, static_cast<char>('a' + i)); };
  for (int i = 1; i <= FILES; ++i) text += std::string(i == 1 ? "" : ",") + "\"" + name(i) + "\": " + entry(body_of(i));
  for (int i = 1; i <= FILES; ++i) need.push_back(name(i));
  const patchlib::ManifestDoc remote = test_support::parse_manifest_doc(text + "}}");

  PauseSwitch pause;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> asked;  // (file, range from)
  int halfway = 0;  // requests that delivered half their body and now wait for the stop
  const FetchFn fetch = [&](const HttpRequest& request, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
    const std::string rel = rel_of(request);
    const std::string body = body_of(std::stoi(rel.substr(1)));
    {
      const std::lock_guard lock(mutex);
      asked.emplace_back(rel, request.range_from);
    }
    if (request.range_from) {
      const std::uint64_t from = *request.range_from;
      on_start(ResponseHead{
          206, body.size() - from,
          "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size())});
      on_chunk(std::as_bytes(std::span(body).subspan(from)));
      return;
    }
    on_start(ResponseHead{200, body.size(), ""});
    {
      const std::lock_guard lock(mutex);
      if (halfway == LANES) return on_chunk(std::as_bytes(std::span(body)));  // after the resume
    }
    on_chunk(std::as_bytes(std::span(body).first(1000)));
    {
      const std::lock_guard lock(mutex);
      ++halfway;
      changed.notify_all();
    }
    ASSERT_NE(nullptr, request.stop);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!request.stop->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw TransferStopped();
  };
  std::thread run([&] {
    apply_update(
        BASE, UpdatePlan{remote, need, 0, {}}, [this](std::string_view line) { log.emplace_back(line); }, {},
        Transport(fetch, [](std::chrono::duration<double>) {}).paused_by(pause), LANES);
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return halfway == LANES; }));
  }
  pause.pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(static_cast<std::size_t>(LANES), asked.size()) << "nothing asked while paused";
  }
  for (int i = 1; i <= LANES; ++i)
    EXPECT_EQ(body_of(i).substr(0, 1000), read_file(dir / (name(i) + ".part"))) << "kept while paused";
  EXPECT_FALSE(fs::exists(dir / "manifest.local.json"));
  pause.resume();
  run.join();

  for (int i = 1; i <= FILES; ++i) EXPECT_EQ(body_of(i), read_file(dir / name(i))) << name(i);
  EXPECT_TRUE(fs::exists(dir / "manifest.local.json"));
  std::vector<std::string> expected;
  for (int i = 1; i <= FILES; ++i) expected.push_back("下載 (" + std::to_string(i) + "/6) " + name(i));
  EXPECT_EQ(expected, log);
  std::set<std::pair<std::string, std::optional<std::uint64_t>>> continued;
  for (std::size_t k = LANES; k < asked.size(); ++k)
    if (asked[k].second) continued.insert(asked[k]);
  std::set<std::pair<std::string, std::optional<std::uint64_t>>> wanted;
  for (int i = 1; i <= LANES; ++i) wanted.emplace(name(i), 1000);
  EXPECT_EQ(wanted, continued) << "each file begun is continued with a range";
  EXPECT_EQ(static_cast<std::size_t>(FILES + LANES), asked.size());
}

}  // namespace
}  // namespace patcher
