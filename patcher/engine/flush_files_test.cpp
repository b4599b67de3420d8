#include "patcher/engine/flush_files.hpp"

#include <gtest/gtest.h>

#include "patchlib/paths.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

TEST(FlushFiles, FlushesFilesAndNamesOneThatIsGone) {
  test_support::TempDir dir;
  test_support::write_file(dir / "a.pak", "a");
  test_support::write_file(dir / "sub/b.pak", "bb");
  flush_files({});
  flush_files({dir / "a.pak", dir / "sub/b.pak", dir / "a.pak"});
  EXPECT_EQ("bb", test_support::read_file(dir / "sub/b.pak"));
  // A file that vanished before the flush must stop the update: the local state would list it.
  test_support::expect_error_containing(
      [&] {
        flush_files({dir / "a.pak", dir / "gone.pak"});
      },
      "cannot flush '" + patchlib::path_to_utf8(dir / "gone.pak") + "': ");
}

}  // namespace
}  // namespace patcher
