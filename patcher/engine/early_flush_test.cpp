#include "patcher/engine/early_flush.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "patchlib/file_io.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

TEST(EarlyFlush, FlushesOnTheWayWithoutChangingTheFile) {
  // Told of more than a step at a time, so that the flusher thread runs, and gone while the
  // file is still open, as a ChunkWriter is before the file closes.
  for (const int steps : {0, 1, 3}) {
    SCOPED_TRACE(steps);
    test_support::TempDir dir;
    const std::string body(100'000, 'b');
    patchlib::File out = patchlib::create_fresh_file(dir / "a.pak.part");
    {
      EarlyFlush early(out.get());
      ASSERT_EQ(body.size(), std::fwrite(body.data(), 1, body.size(), out.get()));
      early.wrote(body.size());
      for (int i = 0; i < steps; ++i) early.wrote(EARLY_FLUSH_STEP);
      EXPECT_FALSE(early.finish());
    }
    ASSERT_EQ(0, std::fclose(out.release()));
    EXPECT_EQ(body, test_support::read_file(dir / "a.pak.part"));
  }
}

#ifndef _WIN32
// The system reports a failed write-back once, to the first flush that asks: when that is an
// early one, the failure must come from finish(), since flush_files would no longer see it.
TEST(EarlyFlush, AFailureOnTheWayIsReportedAtTheEnd) {
  test_support::TempDir dir;
  std::FILE* out = std::fopen((dir / "a.pak.part").c_str(), "wb");
  ASSERT_NE(nullptr, out);
  EarlyFlush early(out);
  ::close(::fileno(out));  // every flush of it now fails
  early.wrote(EARLY_FLUSH_STEP);
  EXPECT_EQ(std::error_code(EBADF, std::generic_category()), early.finish());
  std::fclose(out);
}
#endif

}  // namespace
}  // namespace patcher
