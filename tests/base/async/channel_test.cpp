/*
 * These tests drive the channel that hands each message to a single receiver, in its bounded and
 * unbounded forms. Senders can be copied, and the receiver is told of the end once the last copy
 * is gone and the queue is empty. In the other direction, dropping the receiver makes sends fail,
 * including one already waiting for room. Tests that read to the end therefore have to let go of
 * their own sender first, or the reading loop would wait for ever.
 */
#include "base/async/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.h"
#include "base/async/task.h"
#include "support/async/async_waits.h"

namespace sorvani::async {
namespace {

using namespace testing;
using asio::awaitable;

TEST(Channel, ManyProducersOneConsumerInOrderPerProducerUntilAllSendersLeave) {
  Runtime runtime({.worker_threads = 4});
  constexpr int kProducers = 3, kEach = 200;
  auto [tx, rx] = make_channel<std::pair<int, int>>(8);  // small: senders must wait
  std::vector<TaskHandle> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each task owns a copy of the sender, so its share in keeping the channel open ends with the
    // task. The original must be dropped as well before the receiving loop can finish.
    producers.push_back(spawn_task(runtime.executor(), [p, s = tx]() mutable -> awaitable<void> {
      for (int n = 0; n < kEach; ++n) {
        const std::pair<int, int> item{p, n};
        EXPECT_TRUE(co_await s.send(item));
      }
    }));
  }
  { auto gone = std::move(tx); }
  auto result = runtime.block_on([&]() -> awaitable<void> {
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto message = co_await rx.recv()) {
      auto [p, n] = *message;
      // Messages of different producers may mix freely, so the running number is checked per
      // producer.
      EXPECT_EQ(n, next[p]++);
      ++total;
    }
    EXPECT_EQ(total, kProducers * kEach);
  });
  ASSERT_TRUE(result.ok());
}

TEST(Channel, AFullBoundedChannelRefusesTryAndWakesAWaitingSender) {
  Runtime runtime({.worker_threads = 2});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    EXPECT_FALSE(tx.try_send(3));
    auto waiting = spawn_task(runtime.executor(), [&tx]() -> awaitable<void> {
      EXPECT_TRUE(co_await tx.send(3));
    });
    co_await yield_now();
    // Taking 1 frees one of the two places, which is what lets the waiting send finish. Its 3 goes
    // behind the 2 already queued.
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_TRUE((co_await within(waiting.join())).has_value());
    EXPECT_EQ(co_await rx.recv(), 2);
    EXPECT_EQ(co_await rx.recv(), 3);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
  });
  ASSERT_TRUE(result.ok());
}

TEST(Channel, SendsFailOnceTheReceiverIsGoneAlsoForAWaitingSender) {
  Runtime runtime({.worker_threads = 2});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto [tx, rx] = make_channel<std::string>(1);
    EXPECT_TRUE(tx.try_send("a"));
    auto waiting = spawn_task(runtime.executor(), [&tx]() -> awaitable<void> {
      EXPECT_FALSE(co_await tx.send("b"));
    });
    co_await yield_now();
    { auto gone = std::move(rx); }
    // The waiting send must end with false once the receiver goes; if it were not woken, within
    // would run out and this check would fail.
    EXPECT_TRUE((co_await within(waiting.join())).has_value());
    EXPECT_FALSE(tx.try_send("c"));
    EXPECT_FALSE(co_await tx.send("d"));
  });
  ASSERT_TRUE(result.ok());
}

TEST(Channel, UnboundedChannelFeedsAPlainThread) {
  Runtime runtime({.worker_threads = 2});
  auto [tx, rx] = make_channel<int>(kUnbounded);
  std::vector<int> got;
  std::thread consumer([&, r = std::move(rx)]() mutable {
    while (auto v = r.recv_blocking()) got.push_back(*v);
  });
  // The sender is moved into the closure so that it ends with it. That makes recv_blocking return
  // empty, without which the join below would not return.
  auto result = runtime.block_on([&, s = std::move(tx)]() mutable -> awaitable<void> {
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(s.try_send(i));  // never full
    co_return;
  });
  ASSERT_TRUE(result.ok());
  consumer.join();  // the sender left with the main coroutine
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

TEST(Channel, ACancelledRecvLosesNoMessage) {
  Runtime runtime({.worker_threads = 2});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto [tx, rx] = make_channel<int>(4);
    EXPECT_FALSE((co_await within(rx.recv(), 1ms)).has_value());
    EXPECT_TRUE(co_await tx.send(5));
    auto r = co_await within(rx.recv());
    CO_ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 5);
  });
  ASSERT_TRUE(result.ok());
}

}  // namespace
}  // namespace sorvani::async
