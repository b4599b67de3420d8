// A file body longer than the manifest says is cut off within a chunk of the listed size.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "patcher/engine/download.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/sha256.hpp"
#include "test_support/engine/install_folder.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;
using patchlib::IO_BLOCK;

TEST(DownloadOverrun, StopsABodyThatRunsPastTheListedSize) {
  struct Case {
    const char* desc;
    std::uint64_t expected_size;
    std::uint64_t body_size;  // what the host would send each time; the fetch below gives up after 64 MiB
  };
  const Case cases[] = {
      {"endless body for a 3-byte file", 3, std::uint64_t{64} * IO_BLOCK},
      {"endless body for an empty file", 0, std::uint64_t{64} * IO_BLOCK},
      {"endless body for a 2.5 MiB file", 5 * IO_BLOCK / 2, std::uint64_t{64} * IO_BLOCK},
      {"one chunk too many is read and fails verification", IO_BLOCK, 2 * IO_BLOCK},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    const fs::path dest = dir / "data/a.pak";
    const fs::path part = dir / "data/a.pak.part";
    test_support::write_file(dest, "old");
    const std::string listed(c.expected_size, 'x');

    std::uint64_t sent = 0;  // by the latest request
    std::uint64_t most_sent = 0;
    int requests = 0;
    std::uintmax_t largest_part = 0;
    const FetchFn endless = [&](const HttpRequest&, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
      ++requests;
      sent = 0;
      on_start(ResponseHead{});
      const std::string chunk(IO_BLOCK, 'x');
      while (sent < c.body_size) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(IO_BLOCK, c.body_size - sent));
        on_chunk(std::span(reinterpret_cast<const std::byte*>(chunk.data()), n));
        sent += n;
        most_sent = std::max(most_sent, sent);
        std::error_code ec;
        const std::uintmax_t part_size = fs::file_size(part, ec);
        if (!ec) largest_part = std::max(largest_part, part_size);
      }
    };
    test_support::expect_error(
        [&] {
          download_file({.url = "https://cdn.test/files/data/a.pak",
                         .dest = dest,
                         .sha256 = digest_of(listed),
                         .size = c.expected_size},
                        {}, Transport(endless));
        },
        "下載校驗失敗（sha256 不符）：a.pak");
    EXPECT_LE(largest_part, c.expected_size + IO_BLOCK) << c.desc;
    EXPECT_LE(most_sent, c.expected_size + 2 * IO_BLOCK) << c.desc << ": the body was read on";
    EXPECT_EQ(2, requests) << c.desc << ": once more past any cache, then the error";
    EXPECT_FALSE(fs::exists(part)) << c.desc;
    EXPECT_EQ("old", test_support::read_file(dest)) << c.desc;
  }
}

}  // namespace
}  // namespace patcher
