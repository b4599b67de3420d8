#include "patchlib/block_ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/test_support.hpp"

namespace {

// What the producer writes into the n-th block: its number in every byte, and a length that
// varies, so a block read before it was published or after it was refilled shows.
std::size_t length_of(std::size_t n, std::size_t block_size) { return 1 + (n * 7919) % block_size; }

// Records what it receives, checking that the block holds the same bytes at the end of the call
// as at its start (the producer must not refill a block a follower still reads).
struct Recorder {
  std::vector<std::uint8_t> numbers;
  std::vector<std::size_t> lengths;
  bool torn = false;
  bool slow = false;
  void operator()(std::span<const std::byte> block) {
    const std::vector<std::byte> before(block.begin(), block.end());
    if (slow)
      for (int i = 0; i < 50; ++i) std::this_thread::yield();
    if (!std::equal(before.begin(), before.end(), block.begin())) torn = true;
    for (const std::byte b : block)
      if (b != block.front()) torn = true;
    numbers.push_back(static_cast<std::uint8_t>(block.front()));
    lengths.push_back(block.size());
  }
};

}  // namespace

TEST(BlockRing, EveryFollowerGetsEveryBlockInOrder) {
  struct Case {
    const char* desc;
    bool threaded;
    std::size_t blocks;
    std::size_t count;  // blocks the producer publishes
  };
  const Case cases[] = {
      {"threaded, empty stream", true, 4, 0},
      {"threaded, fewer blocks than the ring holds", true, 4, 3},
      {"threaded, many times round the ring", true, 4, 200},
      {"threaded, two blocks", true, 2, 50},
      {"on the caller's thread", false, 4, 20},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> buffer(4096);
    Recorder fast, slow;
    slow.slow = true;
    patchlib::BlockRing ring(buffer, c.blocks, {std::ref(fast), std::ref(slow)}, c.threaded);
    std::vector<std::uint8_t> numbers;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < c.count; ++n) {
      const std::span<std::byte> block = ring.next_free();
      const std::size_t length = length_of(n, block.size());
      std::fill(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length), std::byte(n % 251));
      ring.publish(length);
      numbers.push_back(static_cast<std::uint8_t>(n % 251));
      lengths.push_back(length);
    }
    ring.finish();
    for (const Recorder* r : {&fast, &slow}) {
      EXPECT_EQ(numbers, r->numbers) << c.desc;
      EXPECT_EQ(lengths, r->lengths) << c.desc;
      EXPECT_FALSE(r->torn) << c.desc;
    }
  }
}

TEST(BlockRing, NotThreadedTheWholeBufferIsOneBlock) {
  std::vector<std::byte> buffer(4096);
  patchlib::BlockRing ring(buffer, 4, {[](std::span<const std::byte>) {}}, false);
  EXPECT_EQ(buffer.size(), ring.next_free().size());
}

// The failure reaches the producer, which then stops; whichever call it comes from, nothing
// waits forever and the other follower is not left running.
TEST(BlockRing, FollowerFailureReachesTheProducer) {
  struct Case {
    const char* desc;
    bool threaded;
    std::size_t fail_at;  // block the second follower throws on
  };
  const Case cases[] = {
      {"threaded, first block", true, 0},
      {"threaded, after going round the ring", true, 9},
      {"on the caller's thread", false, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> buffer(4096);
    std::size_t seen = 0;
    patchlib::BlockRing ring(buffer, 4,
                             {[](std::span<const std::byte>) {},
                              [&](std::span<const std::byte>) {
                                if (seen++ == c.fail_at) throw std::runtime_error("disk full");
                              }},
                             c.threaded);
    test_support::expect_error(
        [&] {
          for (int n = 0; n < 1000; ++n) {
            ring.next_free();
            ring.publish(1);
          }
          ring.finish();
        },
        "disk full");
    EXPECT_EQ(c.fail_at + 1, seen) << c.desc;
  }
}

// A producer that throws leaves without finish(): the destructor stops the followers.
TEST(BlockRing, DestroyedWithoutFinishStopsTheFollowers) {
  std::vector<std::byte> buffer(4096);
  for (const std::size_t published : {0, 2, 30}) {
    patchlib::BlockRing ring(buffer, 4, {[](std::span<const std::byte>) {}}, true);
    for (std::size_t n = 0; n < published; ++n) {
      ring.next_free();
      ring.publish(1);
    }
  }
}
