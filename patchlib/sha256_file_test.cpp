#include "patchlib/sha256_file.hpp"
#include "patchlib/io_block.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "patchlib/manifest.hpp"
#include "patchlib/sha256.hpp"
#include "test_support/byte_patterns.hpp"
#include "test_support/hashes.hpp"
#include "test_support/test_support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using patchlib::IO_BLOCK;
using test_support::deterministic_bytes;

TEST(Sha256File, OneProgressCallPerChunk) {
  struct Case {
    const char* desc;
    std::size_t size;
    std::vector<std::uint64_t> calls;
  };
  const Case cases[] = {
      {"empty file: no call", 0, {}},
      {"three bytes", 3, {3}},
      {"exactly one chunk", IO_BLOCK, {IO_BLOCK}},
      {"one byte past a chunk", IO_BLOCK + 1, {IO_BLOCK, 1}},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    const std::string bytes = deterministic_bytes(c.size, 1);
    const fs::path file = dir / "f.bin";
    test_support::write_file(file, bytes);
    std::vector<std::uint64_t> calls;
    EXPECT_EQ(patchlib::sha256_hex_of(bytes),
              test_support::sha256_file(file, [&](std::uint64_t n) { calls.push_back(n); }))
        << c.desc;
    EXPECT_EQ(c.calls, calls) << c.desc;
  }
}

TEST(Sha256File, KnownDigestWithoutProgress) {
  test_support::TempDir dir;
  test_support::write_file(dir / "abc", "abc");
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", test_support::sha256_file(dir / "abc"));
}

TEST(Sha256File, MissingFileNamesTheReason) {
  test_support::TempDir dir;
  test_support::expect_error_containing([&] { test_support::sha256_file(dir / "gone.pak"); }, "cannot open '");
  test_support::expect_error_containing([&] { test_support::sha256_file(dir / "gone.pak"); }, "gone.pak': ");
}

TEST(Sha256File, RefusesWhatIsNotARegularFile) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes in the file system are a POSIX feature";
#else
  test_support::TempDir dir;
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0600));
  // Without the check these would wait forever for a writer.
  std::vector<std::byte> buffer(IO_BLOCK);
  const std::function<void()> reads[] = {
      [&] { test_support::sha256_file(dir / "pipe"); },
      [&] { patchlib::copy_hashing(dir / "pipe", dir / "copy", {}, buffer); },
  };
  for (const auto& read : reads)
    test_support::expect_error(read, "cannot hash '" + (dir / "pipe").string() + "': not a regular file");
  EXPECT_FALSE(fs::exists(dir / "copy"));
#endif
}

// Sizes around the block and chunk lengths, and large files whose copy is written on another
// thread; the copy replaces a longer file left at its name. The chunks handed on are the bytes.
TEST(CopyHashing, CopyHoldsExactlyTheHashedBytes) {
  const std::size_t sizes[] = {0,
                               1,
                               4095,
                               4096,
                               4097,
                               IO_BLOCK - 1,
                               IO_BLOCK,
                               IO_BLOCK + 1,
                               3 * IO_BLOCK + 4096,
                               3 * IO_BLOCK + 5,
                               4 * IO_BLOCK,
                               9 * IO_BLOCK + 3};
  test_support::TempDir dir;
  for (const std::size_t buffer_size : {IO_BLOCK, patchlib::HASH_BUFFER_MIN}) {
    std::vector<std::byte> buffer(buffer_size);
    for (const std::size_t size : sizes) {
      SCOPED_TRACE("size " + std::to_string(size) + ", buffer " + std::to_string(buffer_size));
      const std::string bytes = deterministic_bytes(size, size % 7);
      test_support::write_file(dir / "from", bytes);
      test_support::write_file(dir / "to", std::string(4 * IO_BLOCK, 'z'));
      std::uint64_t progressed = 0;
      std::string chunks;
      const patchlib::FileDigest digest = patchlib::copy_hashing(
          dir / "from", dir / "to", [&](std::uint64_t n) { progressed += n; }, buffer,
          [&](std::span<const std::byte> chunk) {
            chunks.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          });
      EXPECT_EQ(patchlib::sha256_of(bytes), digest.sha256);
      EXPECT_EQ(size, digest.size);
      EXPECT_EQ(size, progressed);
      EXPECT_TRUE(test_support::read_file(dir / "to") == bytes);
      EXPECT_TRUE(chunks == bytes);
    }
  }
}

// A client file rewritten while it is being published (here while the hashing goes on): whatever
// the copy ends up holding, the digest and size describe exactly that, never the bytes read at
// another moment.
TEST(CopyHashing, SourceChangingMidwayStillGivesTheDigestOfTheCopy) {
  struct Case {
    const char* desc;
    std::size_t size;
  };
  const Case cases[] = {
      {"written on the hashing thread", 3 * IO_BLOCK},
      {"large: written on a thread of its own", 6 * IO_BLOCK},
  };
  test_support::TempDir dir;
  std::vector<std::byte> buffer(IO_BLOCK);
  for (const Case& c : cases) {
    test_support::write_file(dir / "from", deterministic_bytes(c.size, 1));
    bool rewritten = false;
    const patchlib::FileDigest digest = patchlib::copy_hashing(
        dir / "from", dir / "to",
        [&](std::uint64_t) {
          if (std::exchange(rewritten, true)) return;
          // In place and longer: the open file sees the new bytes from its next read on.
          std::fstream f(dir / "from", std::ios::in | std::ios::out | std::ios::binary);
          const std::string second = deterministic_bytes(c.size + IO_BLOCK + 7, 2);
          f.write(second.data(), static_cast<std::streamsize>(second.size()));
        },
        buffer);
    ASSERT_TRUE(rewritten) << c.desc;
    const std::string copy = test_support::read_file(dir / "to");
    EXPECT_EQ(patchlib::sha256_of(copy), digest.sha256) << c.desc;
    EXPECT_EQ(copy.size(), digest.size) << c.desc;
  }
}

#ifndef _WIN32  // POSIX modes and links
TEST(CopyHashing, KeepsThePermissionsAndNeverWritesThroughALink) {
  test_support::TempDir dir, elsewhere;
  std::vector<std::byte> buffer(IO_BLOCK);
  for (const fs::perms mode : {fs::perms(0755), fs::perms(0640), fs::perms(0400)}) {
    test_support::write_file(dir / "from", "abc");
    fs::permissions(dir / "from", mode);
    test_support::write_file(elsewhere / "target", "keep");
    fs::remove(dir / "to");
    fs::create_symlink(elsewhere / "target", dir / "to");
    patchlib::copy_hashing(dir / "from", dir / "to", {}, buffer);
    EXPECT_EQ(mode, fs::status(dir / "to").permissions() & fs::perms::mask);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "to")));
    EXPECT_EQ("abc", test_support::read_file(dir / "to"));
    EXPECT_EQ("keep", test_support::read_file(elsewhere / "target"));
    fs::permissions(dir / "from", fs::perms(0644));
  }
}
#endif
