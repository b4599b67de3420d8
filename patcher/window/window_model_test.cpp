// The window model fed with messages: texts, the bar and the next step, no display involved.
#include "patcher/window/window_model.hpp"
#include "test_support/manifests.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace patcher {
namespace {

// The tests fold a list of messages through apply from a default WindowState and compare what the
// resulting state would show: status text, bar, phase, next action, detail line and button label.
// Each apply returns the next state, so a test can stop between steps and look at it. Time comes
// in only as the ModelTime values handed to tick and press_pause_button, so the rate tests give
// the same result on every run. The size, time and transfer texts are also tested directly,
// without a state.
WindowState apply_all(const std::vector<UiMessage>& messages) {
  WindowState s;
  for (const UiMessage& m : messages) s = patcher::apply(s, m);
  return s;
}

// The percentage in the text is rounded to a whole number with halves going to the even neighbour:
// 12.5 reads 12%, while 37.5 reads 38%. The bar keeps the unrounded value.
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
    // An empty plan is expected at 100 by a branch of its own, because 0/0 would give NaN, which
    // equals nothing. For 1 of 8 the bar must be at 12.5 although the text says 12%.
    EXPECT_DOUBLE_EQ(c.gtotal == 0 ? 100.0 : 100.0 * static_cast<double>(c.gdone) / static_cast<double>(c.gtotal),
                     s.bar_value)
        << c.desc;
  }
}

TEST(WindowModel, ProgressShowsTheWholeRelativePath) {
  const std::string rel = "資料/很長的資料夾名稱/另一層/再一層/最後一層的檔案名稱也很長很長很長.pak";
  EXPECT_EQ("更新中 50% — " + rel, apply_all({progress_message(1, 2, rel)}).status);
}

// Each percentage is taken from its own message's total, so the bar may go backwards when
// downloading begins: 1 of 4 hashed gives 25, then 1 of 10 downloaded gives 10.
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

// Besides the text, the table pins which phase each message leads to and what the window does
// next. After done or error the state is final, and later messages must change none of the fields
// compared here.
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
    // Every case starts from a fresh state, so the rows don't depend on their order.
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
  // The second done message carries an empty manifest; if it were taken, it would replace the
  // first and the byte comparison below would fail.
  WindowState done = apply_all({done_message(remote), done_message({})});
  // ASSERT rather than EXPECT, since the next check dereferences the optional.
  ASSERT_TRUE(done.remote.has_value());
  EXPECT_EQ(patchlib::dump_manifest_bytes(remote), patchlib::dump_manifest_bytes(*done.remote));

  // The first error is the one kept, so a later failure can't hide the cause.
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
    // The phase is set by hand, which also covers closed, a phase the message sequences above
    // don't reach.
    s.phase = c.phase;
    EXPECT_EQ(c.takes, takes_messages(s)) << static_cast<int>(c.phase);
    // takes_messages and apply must agree: "x" differs from the starting text, so the status
    // equals it only if apply took the message.
    EXPECT_EQ(c.takes, patcher::apply(s, status_message("x")).status == "x") << static_cast<int>(c.phase);
  }
}

// Sizes round halves up, unlike the percentage: 1250 bytes read 1.3 KB. The unit is chosen after
// rounding, so 999,950 bytes become 1.0 MB. The last row is the largest 64-bit value, where adding
// even one byte before dividing would wrap around to 0.
TEST(WindowModel, SizesInDecimalUnitsWithOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1234, "1.2 KB"},
      {1250, "1.3 KB"},  // halves up
      {999'949, "999.9 KB"},
      {999'950, "1.0 MB"},  // would read 1000.0 KB
      {12'345'678, "12.3 MB"},
      {1'200'000'000, "1.2 GB"},
      {20'000'000'000, "20.0 GB"},
      {1'500'000'000'000, "1500.0 GB"},  // GB is the largest unit
      {18'446'744'073'709'551'615ull, "18446744073.7 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, size_text(c.bytes)) << c.bytes;
}

// Seconds round up, so 0.2 reads 1 and 59.2 already reads as a minute. Minutes and hours go to the
// nearest: 89 s is 1.48 minutes and reads 1, 91 s is 1.52 and reads 2. Minutes are kept up to
// nearly two hours: 7100 s reads 118 minutes, but 7170 s, which is 119.5 minutes, reads 2 hours.
TEST(WindowModel, TimeLeftInSecondsMinutesOrHours) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0.2, "剩餘約 1 秒"},          {7, "剩餘約 7 秒"},
      {59, "剩餘約 59 秒"},          {59.2, "剩餘約 1 分鐘"},
      {89, "剩餘約 1 分鐘"},         {91, "剩餘約 2 分鐘"},
      {3599, "剩餘約 60 分鐘"},      {7100, "剩餘約 118 分鐘"},
      {7170, "剩餘約 2 小時"},       {5.4 * 3600, "剩餘約 5 小時"},
      {50 * 3600, "剩餘約 50 小時"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, time_left_text(c.seconds)) << c.seconds;
}

// The time left is the missing bytes over the rate. With 18.8 GB missing at 102.5 MB/s that is
// about 183 s, shown as 3 minutes; with 100 MB missing at 12.3 MB/s it is 8.1 s, shown as 9
// seconds. The rate is left out until it spans a second, and the time is left out when the rate is
// 0 or nothing is missing.
TEST(WindowModel, TransferLine) {
  struct Case {
    const char* desc;
    std::uint64_t done, total;
    double measured, rate;  // seconds the rate spans, bytes per second
    const char* text;
  };
  const Case cases[] = {
      {"no rate yet", 0, 20'000'000'000, 0, 0, "0 B / 20.0 GB"},
      {"a rate of under a second is not shown", 1'200'000'000, 20'000'000'000, 0.9, 12'300'000, "1.2 GB / 20.0 GB"},
      {"the example", 1'200'000'000, 20'000'000'000, 5, 12'300'000'000.0 / 120,
       "1.2 GB / 20.0 GB · 102.5 MB/s · 剩餘約 3 分鐘"},
      {"minutes", 1'200'000'000, 20'000'000'000, 5, 12'300'000, "1.2 GB / 20.0 GB · 12.3 MB/s · 剩餘約 25 分鐘"},
      {"hours", 1'200'000'000, 20'000'000'000, 5, 1'000'000, "1.2 GB / 20.0 GB · 1.0 MB/s · 剩餘約 5 小時"},
      {"seconds", 19'900'000'000, 20'000'000'000, 5, 12'300'000, "19.9 GB / 20.0 GB · 12.3 MB/s · 剩餘約 9 秒"},
      {"a stalled host: a rate of 0 and no time left", 500, 2000, 5, 0, "500 B / 2.0 KB · 0 B/s"},
      {"all there: no time left", 2000, 2000, 5, 400, "2.0 KB / 2.0 KB · 400 B/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, transfer_line(c.done, c.total, ModelTime(c.measured), c.rate)) << c.desc;
  EXPECT_EQ("需要下載 1.2 GB", download_size_line(1'234'567'890));
}

// The rate is the bytes of the last few seconds' ticks over their time: an old burst drops out.
TEST(WindowModel, RateIsSmoothedOverTheLastSeconds) {
  WindowState s = apply_all({plan_message(100'000'000)});
  EXPECT_EQ("需要下載 100.0 MB", s.detail) << "the size before any download";
  s = tick(s, ModelTime(0.0));
  EXPECT_EQ("需要下載 100.0 MB", s.detail) << "a tick before downloading keeps it";
  // The progress message brings the byte count and the tick that follows brings the time, so each
  // step applies first and ticks second.
  s = tick(patcher::apply(s, progress_message(0, 100'000'000, "a")), ModelTime(10.0));
  EXPECT_EQ("0 B / 100.0 MB", s.detail);
  s = tick(patcher::apply(s, progress_message(1'000'000, 100'000'000, "a")), ModelTime(10.5));
  EXPECT_EQ("1.0 MB / 100.0 MB", s.detail) << "half a second: no rate yet";
  // 2 MB in the second since 10.0 give 2.0 MB/s, and the 98 MB still missing take 49 s at that
  // rate.
  s = tick(patcher::apply(s, progress_message(2'000'000, 100'000'000, "a")), ModelTime(11.0));
  EXPECT_EQ("2.0 MB / 100.0 MB · 2.0 MB/s · 剩餘約 49 秒", s.detail);
  // A burst of 20 MB, then 1 MB/s for six seconds: after five the burst is out of the window.
  s = tick(patcher::apply(s, progress_message(22'000'000, 100'000'000, "a")), ModelTime(12.0));
  // The last tick is at 18 s with 28 MB done. Five seconds earlier it was 23 MB, so the rate is
  // 1.0 MB/s and the missing 72 MB take 72 s, shown as 1 minute. With the burst still counted the
  // rate would be several times higher.
  for (int i = 1; i <= 6; ++i)
    s = tick(patcher::apply(s, progress_message(22'000'000 + i * 1'000'000, 100'000'000, "a")), ModelTime(12.0 + i));
  EXPECT_EQ("28.0 MB / 100.0 MB · 1.0 MB/s · 剩餘約 1 分鐘", s.detail);

  // Hashing shows no second line and keeps no rate.
  s = apply_all({progress_message(1, 4, "a", /*verifying=*/true)});
  // The two ticks are two seconds apart, long enough for a rate to show if hashing were measured.
  s = tick(tick(s, ModelTime(0)), ModelTime(2));
  EXPECT_EQ("", s.detail);
}

// On a slow line progress comes a 1 MiB chunk at a time, seconds apart: the rate holds between
// chunks, and a host that stops sending shows it falling, never a rate before bytes have come.
TEST(WindowModel, RateOfChunksSecondsApart) {
  WindowState s = apply_all({progress_message(0, 10'000'000, "a")});
  // Six ticks without a byte: the time measured is long enough for a rate, but none may show
  // before the first bytes.
  for (int t = 0; t <= 5; ++t) s = tick(s, ModelTime(t));
  EXPECT_EQ("0 B / 10.0 MB", s.detail) << "nothing has come yet: no rate";
  std::uint64_t done = 0;
  for (int t = 6; t <= 30; ++t) {
    // Chunks land at 6, 12, 18, 24 and 30 s, which makes the 6.0 MB expected after the loop. The 4
    // MB then missing take 20 s at 200 KB/s.
    if (t % 6 == 0) done += 1'200'000;  // 200 KB/s, one chunk every 6 s
    s = tick(patcher::apply(s, progress_message(done, 10'000'000, "a")), ModelTime(t));
    if (t >= 7) {
      EXPECT_NE(std::string::npos, s.detail.find("B/s")) << t << ": " << s.detail;
      // The separator is part of the search because a plain "0 B/s" would also match a rate such
      // as 400 B/s.
      EXPECT_EQ(std::string::npos, s.detail.find(" · 0 B/s")) << t << ": " << s.detail;
    }
  }
  EXPECT_EQ("6.0 MB / 10.0 MB · 200.0 KB/s · 剩餘約 20 秒", s.detail);
  // Only ticks from here on, as when the host goes silent. 1.2 MB over the 61 s from 29 to 90 give
  // 19.7 KB/s, and 4 MB at that rate take about 203 s, shown as 3 minutes.
  for (int t = 31; t <= 90; ++t) s = tick(s, ModelTime(t));
  // 1.2 MB, the last chunk, over the 61 s since the tick before it.
  EXPECT_EQ("6.0 MB / 10.0 MB · 19.7 KB/s · 剩餘約 3 分鐘", s.detail) << "the last change over a growing stretch";
  // Sixty ticks without new bytes must not add sixty samples, or the list would grow for as long
  // as the host is silent.
  EXPECT_LE(s.rate.samples.size(), 3u) << "a flat stretch keeps two samples";
}

// The button exists only while downloading; in other phases its label is empty and a press changes
// neither the status nor the paused flag. While downloading, an odd number of presses leaves the
// state paused and an even number brings back the earlier status.
TEST(WindowModel, PauseAndResume) {
  struct Case {
    const char* desc;
    std::vector<UiMessage> before;  // applied, then the button is pressed `presses` times
    int presses;
    bool paused;
    const char* status;
    const char* label;
  };
  const Case cases[] = {
      {"no button before downloading",
       {status_message("需下載 1 個檔案…"), plan_message(10)},
       1,
       false,
       "需下載 1 個檔案…",
       ""},
      {"no button while hashing", {progress_message(1, 4, "a", true)}, 1, false, "校驗中 25% — a", ""},
      {"downloading: the button pauses", {progress_message(1, 4, "a")}, 0, false, "更新中 25% — a", "暫停"},
      {"paused", {progress_message(1, 4, "a")}, 1, true, "已暫停", "繼續"},
      {"resumed: the status comes back", {progress_message(1, 4, "a")}, 2, false, "更新中 25% — a", "暫停"},
      {"paused again", {progress_message(1, 4, "a")}, 3, true, "已暫停", "繼續"},
      {"no button once done", {progress_message(4, 4, "a"), done_message({})}, 1, false, "更新中 100% — a", ""},
      {"no button after an error",
       {progress_message(1, 4, "a"), error_message("boom")},
       1,
       false,
       "更新中 25% — a",
       ""},
  };
  for (const Case& c : cases) {
    WindowState s = apply_all(c.before);
    // Presses are one second apart, starting at 0.
    for (int i = 0; i < c.presses; ++i) s = press_pause_button(s, ModelTime(i));
    EXPECT_EQ(c.paused, s.paused) << c.desc;
    EXPECT_EQ(c.status, s.status) << c.desc;
    EXPECT_EQ(c.label, pause_button_label(s)) << c.desc;
  }
}

// While paused what the worker still says waits for the resume; the rate starts again from it.
TEST(WindowModel, WhilePausedTheStatusWaitsAndTheRateStartsAgain) {
  WindowState s = apply_all({progress_message(0, 10'000, "a")});
  s = tick(s, ModelTime(0));
  // 2000 bytes in 2 s give 1.0 KB/s, so the remaining 8000 take 8 s.
  s = tick(patcher::apply(s, progress_message(2000, 10'000, "a")), ModelTime(2));
  EXPECT_EQ("2.0 KB / 10.0 KB · 1.0 KB/s · 剩餘約 8 秒", s.detail);
  s = press_pause_button(s, ModelTime(2));
  EXPECT_EQ("2.0 KB / 10.0 KB", s.detail) << "no rate while paused";
  // Bytes reported while paused still count, as 3.0 KB shows below, but the status text stays at
  // the paused one.
  s = patcher::apply(s, progress_message(3000, 10'000, "a"));
  s = tick(patcher::apply(s, status_message("下載 (2/2) b")), ModelTime(60));
  EXPECT_EQ("已暫停", s.status);
  EXPECT_EQ("3.0 KB / 10.0 KB", s.detail);
  s = press_pause_button(s, ModelTime(100));
  EXPECT_EQ("下載 (2/2) b", s.status) << "the latest status told while paused";
  // Half a second after the resume is too short for a rate, even though the samples before the
  // pause are much older.
  s = tick(patcher::apply(s, progress_message(3500, 10'000, "a")), ModelTime(100.5));
  EXPECT_EQ("3.5 KB / 10.0 KB", s.detail) << "the paused time counts for nothing";
  // Measured from the resume at 100 s with 3000 bytes, 1000 bytes in 1 s give 1.0 KB/s. Counting
  // from the last tick before the pause would give 2000 bytes over 99 s, about 20 B/s.
  s = tick(patcher::apply(s, progress_message(4000, 10'000, "a")), ModelTime(101));
  EXPECT_EQ("4.0 KB / 10.0 KB · 1.0 KB/s · 剩餘約 6 秒", s.detail);
}

}  // namespace
}  // namespace patcher
