/*
 * Checks chunk indexes from building through encoding to decoding. Most tests make pseudo-random
 * input, run it through the builder in pieces, and compare the result with hashes taken separately
 * or with what the reader gives back. The refusal test patches a valid encoding at fixed byte
 * offsets, so it depends on the header and entry layout. The file tests go through chunk_file, one
 * of them against a fixture that must match byte for byte.
 */
#include "patchlib/chunk_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "patchlib/chunk_file.hpp"
#include "test_support/byte_patterns.hpp"
#include "test_support/hashes.hpp"
#include "test_support/test_support.hpp"

namespace fs = std::filesystem;
using patchlib::ChunkIndex;
using test_support::as_bytes;
using test_support::deterministic_bytes;

namespace {

constexpr std::size_t MIB = 1048576;

// The last substr is cut short at the end of the data, and empty data never calls add. A piece
// size of zero would loop for ever.
ChunkIndex index_of(std::string_view data, std::size_t piece = MIB) {
  patchlib::ChunkIndexBuilder builder;
  for (std::size_t at = 0; at < data.size(); at += piece) builder.add(as_bytes(data.substr(at, piece)));
  return builder.finish();
}

// The fixture's input: content cuts, then zeros that only the maximum cuts, then a short tail.
std::string fixture_input() { return deterministic_bytes(640 * 1024, 2024) + std::string(384 * 1024, '\0'); }

// Overwrites four bytes in place, lowest first as in the format; the string must already reach
// past them.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u64(std::string& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(ChunkIndexBuilder, EachEntryHashesItsOwnBytes) {
  const std::string data = deterministic_bytes(3 * MIB + 17, 6);
  // Every chunk but the last is at least 16384 bytes, so with pieces of 4099 its hash has to build
  // up over four or more add calls.
  const ChunkIndex index = index_of(data, 4099);
  EXPECT_EQ(data.size(), index.total_size);
  std::size_t at = 0;
  for (const patchlib::ChunkEntry& e : index.entries) {
    EXPECT_EQ(test_support::chunk_hash_of(as_bytes(std::string_view(data).substr(at, e.length))), e.hash)
        << "chunk at " << at;
    // The position comes only from the lengths, so one wrong length also misplaces the bytes
    // compared for each later entry.
    at += e.length;
  }
  EXPECT_EQ(data.size(), at);
  EXPECT_EQ(index, index_of(data, MIB)) << "the same index whatever the piece sizes";
}

TEST(ChunkIndex, RoundTrip) {
  struct Case {
    const char* desc;
    std::string data;
  };
  const Case cases[] = {
      {"empty file: no entries", ""},
      {"one short chunk", "abc"},
      {"several chunks", deterministic_bytes(2 * MIB + 3, 7)},
  };
  for (const Case& c : cases) {
    const ChunkIndex index = index_of(c.data);
    const std::string bytes = patchlib::write_chunk_index(index);
    // The header alone is 52 bytes, which is the whole index of the empty file; one short chunk
    // makes it 72.
    EXPECT_EQ(52 + 20 * index.entries.size(), bytes.size()) << c.desc;
    EXPECT_EQ(index, patchlib::read_chunk_index(bytes)) << c.desc;
  }
}

TEST(ChunkIndex, RefusesMalformedIndexes) {
  // A valid index of several chunks, then one fault each.
  const std::string valid = patchlib::write_chunk_index(index_of(deterministic_bytes(200 * 1024, 8)));
  const ChunkIndex parsed = patchlib::read_chunk_index(valid);
  const std::size_t n = parsed.entries.size();
  // With three chunks, entries 0 and 1 both come before the last, so the minimum length applies to
  // them. The input is shorter than CHUNK_MAX, so this relies on its content producing cuts.
  ASSERT_GE(n, 3u);
  const std::uint32_t first = parsed.entries[0].length;
  // Each offset is that of an entry's length field, which comes before its hash. With three
  // entries, the last starts at 52 + 40 = 92.
  const std::size_t entry0 = 52, entry1 = 52 + 20, last = 52 + 20 * (n - 1);
  const std::string count = std::to_string(n);
  struct Case {
    const char* desc;
    std::string bytes;
    std::string message;
  };
  // Each change works on a fresh copy, so faults don't add up from case to case.
  const auto with = [&](auto&& change) {
    std::string b = valid;
    change(b);
    return b;
  };
  // The reader stops at the first fault, so each expected message also depends on the order of its
  // checks. Dropping one byte leaves 20n - 1 bytes of entries, and the division rounds down to
  // room for n - 1. The overlong and short chunks are reported by their length, since that is
  // checked before the sum.
  const Case cases[] = {
      {"empty", "", "truncated header (0 of 52 bytes)"},
      {"header cut short", valid.substr(0, 51), "truncated header (51 of 52 bytes)"},
      {"bad magic", with([](std::string& b) { b[0] = 'X'; }), "bad magic"},
      {"unknown version", with([](std::string& b) { put_u32(b, 8, 2); }), "unknown version 2"},
      {"unknown hash", with([](std::string& b) { put_u32(b, 12, 7); }), "unknown chunk hash 7"},
      {"other minimum", with([](std::string& b) { put_u32(b, 16, 8192); }), "made with other chunker parameters"},
      {"other average", with([](std::string& b) { put_u32(b, 20, 8192); }), "made with other chunker parameters"},
      {"other maximum", with([](std::string& b) { put_u32(b, 24, 1 << 20); }), "made with other chunker parameters"},
      {"other gear table", with([](std::string& b) { put_u64(b, 28, 1); }), "made with other chunker parameters"},
      {"an entry cut short", valid.substr(0, valid.size() - 1),
       count + " entries declared, room for " + std::to_string(n - 1)},
      {"absurd count", with([](std::string& b) { put_u64(b, 44, ~std::uint64_t{0}); }),
       "18446744073709551615 entries declared, room for " + count},
      {"bytes after the last entry", valid + "x", "bytes left over after the last entry"},
      {"fewer entries than the bytes hold", with([&](std::string& b) { put_u64(b, 44, n - 1); }),
       "bytes left over after the last entry"},
      {"total larger than the chunks", with([](std::string& b) { put_u64(b, 36, 200 * 1024 + 1); }),
       "chunk lengths add up to 204800 bytes, not the total 204801"},
      {"a chunk longer than the maximum", with([](std::string& b) { put_u32(b, entry0, 262145); }),
       "chunk 0 is 262145 bytes long"},
      {"a chunk shorter than the minimum before the last", with([](std::string& b) { put_u32(b, entry1, 100); }),
       "chunk 1 is 100 bytes long"},
      {"an empty last chunk", with([&](std::string& b) { put_u32(b, last, 0); }),
       "chunk " + std::to_string(n - 1) + " is 0 bytes long"},
      {"lengths moved between chunks, total kept", with([&](std::string& b) { put_u32(b, entry0, first + 1); }),
       "chunk lengths add up to 204801 bytes, not the total 204800"},
  };
  for (const Case& c : cases)
    test_support::expect_error([&] { patchlib::read_chunk_index(c.bytes); }, "invalid chunk index: " + c.message);
}

// The Linux and the Windows build run this same test against one checked-in file, so both cut
// and hash alike. Set PATCHLIB_WRITE_FIXTURE=1 to rewrite it after a deliberate format change.
TEST(ChunkFile, MatchesTheCheckedInIndexOnEveryPlatform) {
  const fs::path fixture = fs::path(PATCHLIB_TESTDATA) / "chunk_index_1mib.bin";
  test_support::TempDir dir;
  const fs::path input = dir / "input.bin";
  test_support::write_file(input, fixture_input());
  const std::string actual = patchlib::write_chunk_index(patchlib::chunk_file(input));
  // The fixture is written before it is read back, so a run with the variable set compares the
  // output with itself.
  if (std::getenv("PATCHLIB_WRITE_FIXTURE") != nullptr) test_support::write_file(fixture, actual);
  const std::string expected = test_support::read_file(fixture);
  // This has to stop the test on a difference: mismatch is given no end for the second range and
  // would read past a shorter one.
  ASSERT_EQ(expected.size(), actual.size());
  const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin());
  EXPECT_TRUE(diff.first == expected.end()) << "first difference at byte " << (diff.first - expected.begin());
  const ChunkIndex index = patchlib::read_chunk_index(expected);
  EXPECT_EQ(1 * MIB, index.total_size);
  // The 384 KiB of zeros exceed one maximum chunk of 256 KiB, so a chunk reaches the limit there
  // and the tail follows it as the last entry. A 1 MiB input has at least four entries, so the
  // subtraction cannot wrap.
  EXPECT_EQ(patchlib::CHUNK_MAX, index.entries[index.entries.size() - 2].length) << "the zeros hit the maximum";
}

TEST(ChunkFile, NamesAFileItCannotOpen) {
  test_support::TempDir dir;
  // Only the start of the message is compared, as the temporary path and the system's reason vary.
  test_support::expect_error_containing([&] { patchlib::chunk_file(dir / "missing.bin"); }, "cannot open '");
}
