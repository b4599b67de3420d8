// The window model fed with messages: texts, the bar and the next step, no display involved.
#include "patcher/window/window_model.hpp"
#include "test_support/manifests.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace patcher {
namespace {

WindowState apply_all(const std::vector<UiMessage>& messages) {
  WindowState s;
  for (const UiMessage& m : messages) s = patcher::apply(s, m);
  return s;
}

TEST(WindowModel, ProgressTextRoundsHalvesToEven) {
  struct Case {
    const char* desc;
    std::uint64_t gdone, gtotal;
    const char* status;
  };
  const Case cases[] = {
      {"one eighth, 12.5", 1, 8, "更新中 12% — data/a.pak"},
      {"three eighths, 37.5", 3, 8, "更新中 38% — data/a.pak"},
      {"five eighths, 62.5", 5, 8, "更新中 62% — data/a.pak"},
      {"37.6 % rounds up", 376, 1000, "更新中 38% — data/a.pak"},
      {"99.5 goes to the even 100", 199, 200, "更新中 100% — data/a.pak"},
      {"0.5 goes to the even 0", 1, 200, "更新中 0% — data/a.pak"},
      {"just under a half rounds down", 1249, 10000, "更新中 12% — data/a.pak"},
      {"nothing yet", 0, 10, "更新中 0% — data/a.pak"},
      {"empty plan shows 100", 0, 0, "更新中 100% — data/a.pak"},
      {"beyond 32 bits", 3ull << 40, 8ull << 40, "更新中 38% — data/a.pak"},
  };
  for (const Case& c : cases) {
    WindowState s = apply_all({progress_message(c.gdone, c.gtotal, "data/a.pak")});
    EXPECT_EQ(c.status, s.status) << c.desc;
    EXPECT_DOUBLE_EQ(c.gtotal == 0 ? 100.0 : 100.0 * static_cast<double>(c.gdone) / static_cast<double>(c.gtotal),
                     s.bar_value)
        << c.desc;
  }
}

TEST(WindowModel, ProgressShowsTheWholeRelativePath) {
  const std::string rel = "資料/很長的資料夾名稱/另一層/再一層/最後一層的檔案名稱也很長很長很長.pak";
  EXPECT_EQ("更新中 50% — " + rel, apply_all({progress_message(1, 2, rel)}).status);
}

TEST(WindowModel, HashingShowsTheBarThenTheDownloadTakesItOver) {
  const WindowState hashing = apply_all({progress_message(1, 4, "data/a.pak", /*verifying=*/true)});
  EXPECT_TRUE(hashing.determinate);
  EXPECT_FALSE(hashing.animating);
  EXPECT_EQ(25.0, hashing.bar_value);
  EXPECT_EQ("校驗中 25% — data/a.pak", hashing.status);
  const WindowState downloading = patcher::apply(hashing, progress_message(1, 10, "data/a.pak"));
  EXPECT_EQ(10.0, downloading.bar_value);
  EXPECT_EQ("更新中 10% — data/a.pak", downloading.status);
}

TEST(WindowModel, MessageSequences) {
  struct Case {
    const char* desc;
    std::vector<UiMessage> messages;
    WindowPhase phase;
    const char* status;
    bool determinate;
    bool animating;
    NextAction next;
  };
  const Case cases[] = {
      {"nothing yet", {}, WindowPhase::running, "啟動中…", false, true, NextAction::poll_again},
      {"status replaces the text",
       {status_message("檢查最新版本…"), status_message("需下載 2 個檔案…")},
       WindowPhase::running,
       "需下載 2 個檔案…",
       false,
       true,
       NextAction::poll_again},
      {"first progress turns the bar determinate and stops the animation",
       {status_message("需下載 1 個檔案…"), progress_message(1, 4, "a")},
       WindowPhase::downloading,
       "更新中 25% — a",
       true,
       false,
       NextAction::poll_again},
      {"a status after progress replaces the percentage, the bar stays",
       {progress_message(1, 4, "a"), status_message("下載 (2/2) b")},
       WindowPhase::downloading,
       "下載 (2/2) b",
       true,
       false,
       NextAction::poll_again},
      {"done finishes and keeps the last status",
       {status_message("已是最新版本，準備啟動…"), done_message({})},
       WindowPhase::finishing,
       "已是最新版本，準備啟動…",
       false,
       true,
       NextAction::finish},
      {"nothing is taken after done",
       {status_message("已是最新版本，準備啟動…"), done_message({}), status_message("later"),
        progress_message(1, 2, "x"), error_message("boom")},
       WindowPhase::finishing,
       "已是最新版本，準備啟動…",
       false,
       true,
       NextAction::finish},
      {"error stops the animation",
       {status_message("檢查最新版本…"), error_message("boom")},
       WindowPhase::failed,
       "檢查最新版本…",
       false,
       false,
       NextAction::show_error},
      {"nothing is taken after error",
       {error_message("boom"), progress_message(1, 2, "x"), done_message({})},
       WindowPhase::failed,
       "啟動中…",
       false,
       false,
       NextAction::show_error},
  };
  for (const Case& c : cases) {
    WindowState s = apply_all(c.messages);
    EXPECT_EQ(c.phase, s.phase) << c.desc;
    EXPECT_EQ(c.status, s.status) << c.desc;
    EXPECT_EQ(c.determinate, s.determinate) << c.desc;
    EXPECT_EQ(c.animating, s.animating) << c.desc;
    EXPECT_EQ(c.next, s.next_action) << c.desc;
  }
}

TEST(WindowModel, DoneKeepsTheManifestAndErrorItsMessage) {
  const patchlib::ManifestDoc remote =
      test_support::manifest_doc_of(patchlib::JsonObject{{"launch_exe", "KUV.exe"}, {"files", patchlib::JsonObject{}}});
  WindowState done = apply_all({done_message(remote), done_message({})});
  ASSERT_TRUE(done.remote.has_value());
  EXPECT_EQ(patchlib::dump_manifest_bytes(remote), patchlib::dump_manifest_bytes(*done.remote));

  WindowState failed = apply_all({error_message("下載校驗失敗（sha256 不符）：a.pak"), error_message("second")});
  EXPECT_EQ("下載校驗失敗（sha256 不符）：a.pak", failed.error);
}

TEST(WindowModel, OnlyRunningStatesTakeMessages) {
  struct Case {
    WindowPhase phase;
    bool takes;
  };
  const Case cases[] = {
      {WindowPhase::running, true}, {WindowPhase::downloading, true}, {WindowPhase::finishing, false},
      {WindowPhase::failed, false}, {WindowPhase::closed, false},
  };
  for (const Case& c : cases) {
    WindowState s;
    s.phase = c.phase;
    EXPECT_EQ(c.takes, takes_messages(s)) << static_cast<int>(c.phase);
    EXPECT_EQ(c.takes, patcher::apply(s, status_message("x")).status == "x") << static_cast<int>(c.phase);
  }
}

}  // namespace
}  // namespace patcher
