// Message queue: a deque behind one mutex; the lock is held only to move one message.
#include "patcher/window/message_queue.hpp"

#include <utility>

namespace patcher {

void MessageQueue::push(UiMessage message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

std::optional<UiMessage> MessageQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  UiMessage front = std::move(messages_.front());
  messages_.pop_front();
  return front;
}

}  // namespace patcher
