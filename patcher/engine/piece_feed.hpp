// The bytes of one range on their way from the thread fetching them to the thread that writes
// them in order, with a bound on what may wait in between.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <span>
#include <vector>

namespace patcher {

/// Thrown from PieceFeed::put once the reader has closed the feed: the fetch should end.
struct FeedClosed : std::exception {};

class PieceFeed {
 public:
  /// At most `limit` bytes wait to be taken; a put beyond that waits.
  explicit PieceFeed(std::size_t limit) : limit_(limit) {}

  /// Fetcher: appends `bytes`, waiting while the feed is full. Throws FeedClosed once closed.
  void put(std::span<const std::byte> bytes);
  /// Fetcher: the fetch has ended, with `error` (null when every byte came).
  void end(std::exception_ptr error);

  /// Reader: the bytes waiting, at least one, waiting for some; empty once the fetch has ended
  /// and everything was taken. Rethrows the fetch's error once the bytes before it are taken.
  std::vector<std::byte> take();
  /// Reader: no more bytes are wanted; puts waiting and later ones throw FeedClosed.
  void close();

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::byte> waiting_;
  bool ended_ = false;
  bool closed_ = false;
  std::exception_ptr error_;
};

}  // namespace patcher
