// The worker with fake engine calls: the messages it sends, in order, for each way a run goes.
#include "patcher/window/worker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "patchlib/error.hpp"
#include "test_support/manifests.hpp"

namespace patcher {
namespace {

/// A message as one line, so a whole sequence compares at once.
struct Describe {
  // A fake engine goes into the real worker, and the messages left in the queue are turned into
  // one line of text each and compared with the expected list. The fakes play both sides: they
  // log, report progress or throw as the engine would, and some check the settings and plan the
  // worker hands them. Comparing the full list catches a missing, extra or misplaced message
  // alike. No thread is started, so the order is the same on every run.
  std::string operator()(const StatusMessage& m) const { return "status " + m.text; }
  std::string operator()(const ProgressMessage& m) const {
    return (m.verifying ? "verifying " : "progress ") + std::to_string(m.gdone) + "/" + std::to_string(m.gtotal) + " " +
           m.rel;
  }
  std::string operator()(const PlanMessage& m) const { return "plan " + std::to_string(m.download_bytes); }
  std::string operator()(const DoneMessage& m) const { return "done " + patchlib::dump_manifest_bytes(m.remote); }
  std::string operator()(const ErrorMessage& m) const { return "error " + m.text; }
};

// The worker runs to its end on the calling thread before the queue is drained, so try_pop coming
// back empty means the run has no more messages.
std::vector<std::string> run_worker(const WorkerEngine& engine) {
  MessageQueue queue;
  worker(UpdateSettings{"https://cdn.example/client", ReleaseKeys{}, 1, 0}, queue, engine);
  std::vector<std::string> seen;
  while (std::optional<UiMessage> m = queue.try_pop()) seen.push_back(std::visit(Describe{}, *m));
  return seen;
}

const patchlib::ManifestDoc REMOTE = test_support::manifest_doc_of(patchlib::JsonObject{{"launch_exe", "KUV.exe"}});

// The total is taken as given and not worked out from the files, which is why a plan for a single
// file can still read "plan 8".
UpdatePlan plan_of(std::vector<std::string> need, std::uint64_t total, std::vector<std::string> dropped = {}) {
  return {REMOTE, std::move(need), total, std::move(dropped)};
}

TEST(Worker, MessageSequences) {
  struct Case {
    const char* desc;
    WorkerEngine engine;
    std::vector<std::string> expected;
  };
  // The returned function holds its own copy of the list, because the parameter is gone by the
  // time the worker calls it. Its log line has the same text as the worker's first status, so the
  // expected lists begin with that line twice.
  const auto plan_needing = [](std::vector<std::string> need) {
    return [need](const UpdateSettings&, const LogFn& log) {
      log("檢查最新版本…");
      return plan_of(need, 8);
    };
  };
  // ADD_FAILURE marks the test failed but lets the run go on, so the message comparison is still
  // reported.
  const auto never_applied = [](const UpdateSettings&, const UpdatePlan&, const LogFn&, const ProgressFn&) {
    ADD_FAILURE() << "apply called with nothing needed";
  };
  // Each engine is filled in member order: plan, apply, verify, record. Those left out stay empty
  // and the worker skips them; the record case passes nullptr for verify to reach the fourth.
  const Case cases[] = {
      {"up to date: no apply, ready, done",
       {plan_needing({}), never_applied},
       {"status 檢查最新版本…", "status 檢查最新版本…", "status 已是最新版本，準備啟動…",
        "done {\n  \"launch_exe\": \"KUV.exe\"\n}"}},
      {"two files: count, logs and every chunk's progress",
       {plan_needing({"b.pak", "a.pak"}),
        [](const UpdateSettings& settings, const UpdatePlan& plan, const LogFn& log, const ProgressFn& progress) {
          EXPECT_EQ("https://cdn.example/client", settings.base_url);
          EXPECT_EQ(patchlib::dump_manifest_bytes(REMOTE), patchlib::dump_manifest_bytes(plan.remote));
          EXPECT_EQ((std::vector<std::string>{"b.pak", "a.pak"}), plan.need);
          log("下載 (1/2) a.pak");
          // The first two numbers are the file's own and the last two the whole run's. The worker
          // passes on only the latter, so this call becomes "progress 1/8 a.pak".
          progress("a.pak", 1, 2, 1, 8);
          progress("a.pak", 2, 2, 2, 8);
          log("下載 (2/2) b.pak");
          progress("b.pak", 6, 6, 8, 8);
          log("移除舊檔 old.pak");
        }},
       {"status 檢查最新版本…", "status 檢查最新版本…", "status 需下載 2 個檔案…", "plan 8", "status 下載 (1/2) a.pak",
        "progress 1/8 a.pak", "progress 2/8 a.pak", "status 下載 (2/2) b.pak", "progress 8/8 b.pak",
        "status 移除舊檔 old.pak", "status 已是最新版本，準備啟動…", "done {\n  \"launch_exe\": \"KUV.exe\"\n}"}},
      {"drop-only release: applied for its removals, with no download count",
       {[](const UpdateSettings&, const LogFn& log) {
          log("檢查最新版本…");
          // Nothing needed but one file dropped: apply must still run, with neither the file count
          // nor the plan message before it.
          return plan_of({}, 0, {"old.pak"});
        },
        [](const UpdateSettings&, const UpdatePlan& plan, const LogFn& log, const ProgressFn&) {
          EXPECT_TRUE(plan.need.empty());
          log("移除舊檔 old.pak");
        }},
       {"status 檢查最新版本…", "status 檢查最新版本…", "status 移除舊檔 old.pak", "status 已是最新版本，準備啟動…",
        "done {\n  \"launch_exe\": \"KUV.exe\"\n}"}},
      {"empty files only: no progress, still ready then done",
       {plan_needing({"empty.txt"}), [](const UpdateSettings&, const UpdatePlan&, const LogFn& log,
                                        const ProgressFn&) { log("下載 (1/1) empty.txt"); }},
       {"status 檢查最新版本…", "status 檢查最新版本…", "status 需下載 1 個檔案…", "plan 8",
        "status 下載 (1/1) empty.txt", "status 已是最新版本，準備啟動…", "done {\n  \"launch_exe\": \"KUV.exe\"\n}"}},
      {"plan fails: error and nothing after",
       {[](const UpdateSettings&, const LogFn& log) -> UpdatePlan {
          log("檢查最新版本…");
          throw patchlib::Error("patch_config.json broken");
        },
        never_applied},
       {"status 檢查最新版本…", "status 檢查最新版本…", "error patch_config.json broken"}},
      {"apply fails midway: error after the progress so far",
       {plan_needing({"a.pak"}),
        [](const UpdateSettings&, const UpdatePlan&, const LogFn&, const ProgressFn& progress) {
          // The total here is 2 while the plan says 8, so the expected "1/2" shows that progress
          // comes from the callback and not from the plan.
          progress("a.pak", 1, 2, 1, 2);
          throw patchlib::Error("更新程式已在執行中。");
        }},
       {"status 檢查最新版本…", "status 檢查最新版本…", "status 需下載 1 個檔案…", "plan 8", "progress 1/2 a.pak",
        "error 更新程式已在執行中。"}},
      {"verify: hashing progress and the damaged files before the download",
       {plan_needing({"b.pak"}),
        [](const UpdateSettings&, const UpdatePlan& plan, const LogFn&, const ProgressFn& progress) {
          // Apply must see the plan as verify left it, with the damaged file put in front.
          EXPECT_EQ((std::vector<std::string>{"a.pak", "b.pak"}), plan.need);
          progress("a.pak", 3, 3, 3, 8);
        },
        [](UpdatePlan& plan, const LogFn& log, const ProgressFn& progress) {
          log("校驗 1 個檔案…");
          // Hashing counts against its own total of 3, and the worker marks it as verifying; the
          // download that follows counts against 8.
          progress("a.pak", 3, 3, 3, 3);
          // This raises the announced count from one file to two, though the plan named only
          // b.pak.
          plan.need.insert(plan.need.begin(), "a.pak");
          return std::vector<std::string>{"a.pak"};
        }},
       {"status 檢查最新版本…", "status 檢查最新版本…", "status 校驗 1 個檔案…", "verifying 3/3 a.pak",
        "status 檔案損壞：a.pak", "status 需下載 2 個檔案…", "plan 8", "progress 3/8 a.pak",
        "status 已是最新版本，準備啟動…", "done {\n  \"launch_exe\": \"KUV.exe\"\n}"}},
      {"up to date, the release recorded before the game may start: its failure is the run's",
       {plan_needing({}), never_applied, nullptr,
        [](const UpdatePlan&) { throw patchlib::Error("更新程式已在執行中。"); }},
       {"status 檢查最新版本…", "status 檢查最新版本…", "error 更新程式已在執行中。"}},
      {"a standard exception is reported too",
       {[](const UpdateSettings&, const LogFn&) -> UpdatePlan { throw std::runtime_error("cannot rename 'a.part'"); },
        never_applied},
       {"status 檢查最新版本…", "error cannot rename 'a.part'"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, run_worker(c.engine)) << c.desc;
}

}  // namespace
}  // namespace patcher
