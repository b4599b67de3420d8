// The first-in first-out queue between the worker (which puts) and the window (which polls).
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "patcher/window/ui_message.hpp"

namespace patcher {

/// Unbounded and thread-safe: `push` never waits for the reader, `try_pop` never waits for
/// a message.
class MessageQueue {
 public:
  /// Appends `message` at the back.
  void push(UiMessage message);
  /// The message at the front, removed; nothing when the queue is empty.
  std::optional<UiMessage> try_pop();

 private:
  std::mutex mutex_;
  std::deque<UiMessage> messages_;
};

}  // namespace patcher
