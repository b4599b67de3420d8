#include "patcher/console/progress_printer.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace patcher {
namespace {

std::string padded(std::string rel, std::size_t spaces) { return rel + std::string(spaces, ' '); }

TEST(ProgressLine, FormatsPercentAndPath) {
  std::string chinese45;
  for (int i = 0; i < 45; ++i) chinese45 += "檔";
  std::string chinese40;
  for (int i = 0; i < 40; ++i) chinese40 += "檔";
  const std::string long_ascii(45, 'a');
  struct Case {
    const char* desc;
    std::string rel;
    std::uint64_t gdone, gtotal;
    std::string expected;
  };
  const Case cases[] = {
      {"a quarter", "a.pak", 1, 4, "\r更新中  25.0%  " + padded("a.pak", 35)},
      {"exact half rounds down to even", "a", 1, 16, "\r更新中   6.2%  " + padded("a", 39)},
      {"exact half rounds up to even", "a", 3, 16, "\r更新中  18.8%  " + padded("a", 39)},
      {"nothing planned", "a", 0, 0, "\r更新中 100.0%  " + padded("a", 39)},
      {"whole", "a", 7, 7, "\r更新中 100.0%  " + padded("a", 39)},
      {"zero", "a", 0, 7, "\r更新中   0.0%  " + padded("a", 39)},
      {"long path cut to 40", long_ascii, 1, 2, "\r更新中  50.0%  " + std::string(40, 'a')},
      {"40 code points, not bytes", chinese45, 1, 2, "\r更新中  50.0%  " + chinese40},
      {"padding counts code points", "資料/é.pak", 1, 2, "\r更新中  50.0%  " + padded("資料/é.pak", 32)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, progress_line(c.rel, c.gdone, c.gtotal)) << c.desc;
}

TEST(ProgressPrinter, ThrottlesToFiveLinesASecondButShowsEachEnd) {
  std::ostringstream out;
  double now = 100.0;
  const ProgressFn print = make_progress_printer(out, [&now] { return now; });
  int lines = 0;
  const auto step = [&](double t, std::uint64_t done, std::uint64_t size) {
    now = t;
    const std::size_t before = out.str().size();
    print("f", done, size, done, 100);
    if (out.str().size() != before) ++lines;
    return out.str().size() != before;
  };
  // Times in eighths of a second, exact in binary.
  EXPECT_TRUE(step(100.0, 1, 10)) << "first call";
  EXPECT_FALSE(step(100.125, 2, 10));
  EXPECT_TRUE(step(100.25, 3, 10)) << "more than 0.2 s since the last line";
  EXPECT_FALSE(step(100.375, 4, 10));
  EXPECT_TRUE(step(100.375, 10, 10)) << "file complete";
  EXPECT_EQ(std::string::npos, out.str().find('\n'));
  EXPECT_EQ(3, lines);
}

TEST(ProgressPrinter, FirstCallPrintsEvenAtClockZero) {
  std::ostringstream out;
  make_progress_printer(out, [] { return 0.0; })("f", 1, 10, 1, 10);
  EXPECT_FALSE(out.str().empty());
}

TEST(ProgressPrinter, NamesTheHashingOfARepair) {
  std::ostringstream out;
  make_progress_printer(
      out, [] { return 0.0; }, VERIFYING_LABEL)("f", 1, 2, 1, 2);
  EXPECT_EQ("\r校驗中  50.0%  " + padded("f", 39), out.str());
}

}  // namespace
}  // namespace patcher
