// Blocks of one stream handed from the thread that reads them to followers that each take every
// block in order, so the stages of one large file (hashing, chunking, writing its copy) run on
// several cores at once, through a fixed few buffers.
#pragma once

#include "patchlib/io_block.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace patchlib {

/// Takes each block of a stream after the producer is done with it.

/// The producer fills blocks of one buffer in turn and publishes them; every follower receives
/// every published block, in order, one call at a time. Threaded, each follower runs on a thread of
/// its own and a block is filled again only once all of them have returned from it, so memory
/// stays at the one buffer however long the stream. Not threaded, publish() calls the followers
/// itself and the whole buffer is one block.
class BlockRing {
 public:
  /// Threaded, `buffer` is cut into `blocks` equal blocks (at least 2 for any overlap).
  BlockRing(std::span<std::byte> buffer, std::size_t blocks, std::vector<BytesFn> followers, bool threaded);
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;
  /// Without finish(), as when the producer throws: stops the followers where they are.
  ~BlockRing();

  /// The block to fill next, once every follower is done with what it held. Throws the first
  /// exception of a follower.
  std::span<std::byte> next_free();
  /// Hands the first `length` bytes of the block from next_free() to every follower.
  void publish(std::size_t length);
  /// Waits until the followers have taken every published block. Throws the first exception of
  /// a follower.
  void finish();

 private:
  void follow(std::size_t index);
  void stop_threads() noexcept;
  void rethrow_failure();

  std::vector<BytesFn> followers_;
  std::vector<std::span<std::byte>> blocks_;
  std::vector<std::size_t> lengths_;  // of each block as published
  std::mutex mutex_;
  std::condition_variable published_cv_;  // a block was published, or the stream closed or failed
  std::condition_variable taken_cv_;      // a follower finished a block, or failed
  std::size_t published_ = 0;             // blocks so far
  std::vector<std::size_t> taken_;        // by each follower
  bool closed_ = false;                   // no more blocks will come
  bool stopped_ = false;                  // drop the rest: a failure, or the producer gave up
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace patchlib
