#include "patcher/engine/chunk_writer.hpp"
#include "patchlib/io_block.hpp"

#include <gtest/gtest.h>

#include "patchlib/file_io.hpp"
#include "patchlib/manifest.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(ChunkWriter, FailureOnTheWriterThreadReachesTheCaller) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full, where every write fails";
  const patchlib::File full = patchlib::open_file("/dev/full", patchlib::FileMode::write);
  ASSERT_TRUE(full);
  const std::string first = "x";  // small enough to sit in the stream's buffer: no failure yet
  const std::string chunk(patchlib::IO_BLOCK, 'y');
  test_support::expect_error_containing(
      [&] {
        ChunkWriter writer(full.get(), "/dev/full");
        writer.push(bytes_of(first));
        for (int i = 0; i < 8; ++i) writer.push(bytes_of(chunk));
        writer.finish();
      },
      "cannot write");
}

}  // namespace
}  // namespace patcher
