// The message queue between the worker and the window.
#include "patcher/window/message_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <variant>

namespace patcher {
namespace {

TEST(MessageQueue, EmptyQueueReturnsNothingAtOnce) {
  MessageQueue q;
  EXPECT_FALSE(q.try_pop().has_value());
}

TEST(MessageQueue, KeepsOrderAcrossThreadsWithoutLosingMessages) {
  // The worker pushes one message per chunk without throttling while the window drains.
  constexpr int count = 20000;
  MessageQueue q;
  std::thread producer([&q] {
    for (int i = 0; i < count; ++i) q.push(progress_message(static_cast<std::uint64_t>(i), count, "a"));
    q.push(done_message({}));
  });
  std::uint64_t expected = 0;
  for (;;) {
    std::optional<UiMessage> m = q.try_pop();
    if (!m) {
      std::this_thread::yield();
      continue;
    }
    if (std::holds_alternative<DoneMessage>(*m)) break;
    ASSERT_EQ(expected, std::get<ProgressMessage>(*m).gdone);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(static_cast<std::uint64_t>(count), expected);
  EXPECT_FALSE(q.try_pop().has_value());
}

}  // namespace
}  // namespace patcher
