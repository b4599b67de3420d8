#include "patchlib/sha256_file.hpp"

#include <gtest/gtest.h>

#include "patchlib/manifest.hpp"
#include "patchlib/sha256.hpp"
#include "test_support/test_support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using patchlib::detail::CHUNK;

TEST(Sha256File, OneProgressCallPerChunk) {
  struct Case {
    const char* desc;
    std::size_t size;
    std::vector<std::uint64_t> calls;
  };
  const Case cases[] = {
      {"empty file: no call", 0, {}},
      {"three bytes", 3, {3}},
      {"exactly one chunk", CHUNK, {CHUNK}},
      {"one byte past a chunk", CHUNK + 1, {CHUNK, 1}},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    const fs::path file = dir / "f.bin";
    test_support::write_file(file, bytes);
    std::vector<std::uint64_t> calls;
    EXPECT_EQ(patchlib::sha256_hex_of(bytes), patchlib::sha256_file(file, [&](std::uint64_t n) { calls.push_back(n); }))
        << c.desc;
    EXPECT_EQ(c.calls, calls) << c.desc;
  }
}

TEST(Sha256File, KnownDigestWithoutProgress) {
  test_support::TempDir dir;
  test_support::write_file(dir / "abc", "abc");
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", patchlib::sha256_file(dir / "abc"));
}

TEST(Sha256File, MissingFileNamesTheReason) {
  test_support::TempDir dir;
  test_support::expect_error_containing([&] { patchlib::sha256_file(dir / "gone.pak"); }, "cannot open '");
  test_support::expect_error_containing([&] { patchlib::sha256_file(dir / "gone.pak"); }, "gone.pak': ");
}

TEST(Sha256File, RefusesWhatIsNotARegularFile) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes in the file system are a POSIX feature";
#else
  test_support::TempDir dir;
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0600));
  // Without the check this would wait forever for a writer.
  test_support::expect_error([&] { patchlib::sha256_file(dir / "pipe"); },
                             "cannot hash '" + (dir / "pipe").string() + "': not a regular file");
#endif
}
