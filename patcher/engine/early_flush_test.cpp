#include "patcher/engine/early_flush.hpp"

#include <gtest/gtest.h>

#include <string>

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
    }
    ASSERT_EQ(0, std::fclose(out.release()));
    EXPECT_EQ(body, test_support::read_file(dir / "a.pak.part"));
  }
}

}  // namespace
}  // namespace patcher
