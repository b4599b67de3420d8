#include "patcher/engine/flush_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "patchlib/paths.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

TEST(FlushFiles, FlushesFilesAndNamesOneThatIsGone) {
  // A few files are flushed one by one, many through their file system: both ways alike.
  for (const int count : {2, 40}) {
    SCOPED_TRACE(count);
    test_support::TempDir dir;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < count; ++i) {
      files.push_back(dir / ("sub" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".pak"));
      test_support::write_file(files.back(), std::string(i + 1, 'x'));
    }
    flush_files({});
    files.push_back(files.front());
    flush_files(files);
    EXPECT_EQ("xx", test_support::read_file(files[1]));
    // A file that vanished before the flush must stop the update: the local state would list it.
    files.back() = dir / "gone.pak";
    test_support::expect_error_containing([&] { flush_files(files); },
                                          "cannot flush '" + patchlib::path_to_utf8(dir / "gone.pak") + "': ");
  }
}

}  // namespace
}  // namespace patcher
