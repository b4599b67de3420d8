/*
 * Checks where the chunker cuts, using lengths and contents rather than hashes. One helper drives
 * scan the way a caller must, passing the rest of a piece back after each cut, and returns the
 * chunk lengths; another turns those lengths into the chunks' bytes. The tests then compare
 * boundaries across piece sizes, length limits, the mean length, and chunks before and after an
 * edit. The generated input is deterministic, so the expected ranges hold from run to run.
 */
#include "patchlib/chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_support/byte_patterns.hpp"

using patchlib::CHUNK_AVG;
using patchlib::CHUNK_MAX;
using patchlib::CHUNK_MIN;
using test_support::as_bytes;
using test_support::deterministic_bytes;

namespace {

constexpr std::size_t MIB = 1048576;

// The chunk lengths of `data` fed to one chunker `piece` bytes at a time.
std::vector<std::uint32_t> chunk_lengths(std::string_view data, std::size_t piece) {
  patchlib::Chunker chunker;
  std::vector<std::uint32_t> lengths;
  std::uint32_t current = 0;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    auto bytes = as_bytes(data.substr(at, piece));
    while (!bytes.empty()) {
      const patchlib::Chunker::Cut cut = chunker.scan(bytes);
      current += static_cast<std::uint32_t>(cut.length);
      if (cut.ends) lengths.push_back(std::exchange(current, 0));
      bytes = bytes.subspan(cut.length);
    }
  }
  // The chunker's own count must agree with the one kept here. Both are 0 when the data ends on a
  // cut, and then no empty chunk is added.
  EXPECT_EQ(current, chunker.pending());
  if (current > 0) lengths.push_back(current);
  return lengths;
}

std::vector<std::string> chunks_of(const std::string& data) {
  std::vector<std::string> chunks;
  std::size_t at = 0;
  for (const std::uint32_t n : chunk_lengths(data, MIB)) {
    chunks.push_back(data.substr(at, n));
    at += n;
  }
  return chunks;
}

}  // namespace

TEST(Chunker, SameBoundariesWhateverThePieceSizes) {
  const std::string data = deterministic_bytes(2 * MIB, 1);
  const std::vector<std::uint32_t> whole = chunk_lengths(data, data.size());
  ASSERT_GT(whole.size(), 10u);
  // Pieces of 1, 7 and 63 bytes are shorter than the 64-byte window, so the hash must carry over
  // between calls. A first piece of CHUNK_MIN - 64 = 16320 bytes is skipped whole, as hashing
  // starts at index 16320. One of CHUNK_AVG + 1 ends just after the switch to the looser mask.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{4096},
                                  std::size_t{CHUNK_MIN - 64}, std::size_t{CHUNK_AVG + 1}, MIB})
    EXPECT_EQ(whole, chunk_lengths(data, piece)) << "pieces of " << piece << " bytes";
}

TEST(Chunker, LengthsStayWithinMinimumAndMaximum) {
  struct Case {
    const char* desc;
    std::string data;
  };
  std::string pattern;
  // The text repeats every 97 blocks, or 10 * 8 + 87 * 9 = 863 bytes, far less than the shortest
  // full chunk.
  for (int i = 0; pattern.size() < 3 * MIB; ++i) pattern += "block " + std::to_string(i % 97) + ";";
  const Case cases[] = {
      {"random bytes", deterministic_bytes(8 * MIB, 2)},
      {"zeros: no content cut, every chunk the maximum", std::string(2 * MIB + 5, '\0')},
      {"a short repeating text", pattern},
      {"shorter than the minimum", deterministic_bytes(CHUNK_MIN - 1, 3)},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint32_t> lengths = chunk_lengths(c.data, MIB);
    ASSERT_FALSE(lengths.empty()) << c.desc;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const bool last = i + 1 == lengths.size();
      EXPECT_LE(lengths[i], CHUNK_MAX) << c.desc << ", chunk " << i;
      EXPECT_GE(lengths[i], last ? 1 : CHUNK_MIN) << c.desc << ", chunk " << i;
      sum += lengths[i];
    }
    EXPECT_EQ(c.data.size(), sum) << c.desc;
  }
  // 2 MiB is eight times 256 KiB, which leaves the 5 extra bytes as the last chunk.
  EXPECT_EQ(std::vector<std::uint32_t>(
                {CHUNK_MAX, CHUNK_MAX, CHUNK_MAX, CHUNK_MAX, CHUNK_MAX, CHUNK_MAX, CHUNK_MAX, CHUNK_MAX, 5}),
            chunk_lengths(std::string(2 * MIB + 5, '\0'), MIB));
}

TEST(Chunker, AverageLengthNearTheTarget) {
  // Masks that are too strict or too loose show up as a mean far from the average.
  const std::vector<std::uint32_t> lengths = chunk_lengths(deterministic_bytes(32 * MIB, 4), MIB);
  // Exactly 64 KiB on average would be 512 chunks; the bounds below accept 342 to 682.
  const double mean = 32.0 * MIB / static_cast<double>(lengths.size());
  EXPECT_GT(mean, 0.75 * CHUNK_AVG);
  EXPECT_LT(mean, 1.5 * CHUNK_AVG);
}

TEST(Chunker, AnEditMovesOnlyTheBoundariesAroundIt) {
  struct Case {
    const char* desc;
    std::size_t at;
    std::size_t remove;
    std::string insert;
  };
  const Case cases[] = {
      {"100 bytes inserted", 2 * MIB, 0, std::string(100, 'x')},
      {"one byte removed", 3 * MIB + 12345, 1, ""},
      {"ten bytes overwritten", 1 * MIB + 7, 10, "0123456789"},
  };
  const std::string original = deterministic_bytes(4 * MIB, 5);
  const std::vector<std::string> before = chunks_of(original);
  // Chunks are looked up by content because their positions and numbers may shift after the edit.
  const std::multiset<std::string> known(before.begin(), before.end());
  for (const Case& c : cases) {
    std::string edited = original;
    edited.replace(c.at, c.remove, c.insert);
    const std::vector<std::string> after = chunks_of(edited);
    std::size_t changed = 0, offset = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      // A chunk that ends at or before the edit was cut before the chunker met any changed byte,
      // so it must match at the same index.
      if (offset + after[i].size() <= c.at) {
        EXPECT_EQ(before[i], after[i]) << c.desc << ": chunk " << i << " precedes the edit";
      }
      if (!known.contains(after[i])) ++changed;
      offset += after[i].size();
    }
    EXPECT_GE(changed, 1u) << c.desc;
    // The edit may move the end of its own chunk and so change the next one too; after that the
    // boundaries must fall back into step.
    EXPECT_LE(changed, 2u) << c.desc;
  }
}
