#include "base/async/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/runtime.h"
#include "base/async/task.h"
#include "support/async/async_waits.h"

namespace sorvani::async {
namespace {

using namespace testing;
using asio::awaitable;

TEST(Watch, ReceiversSeeTheLatestValueAndEverySendCountsAsAChange) {
  auto [tx, rx] = make_watch<uint64_t>(0);
  EXPECT_EQ(rx.borrow(), 0u);
  EXPECT_FALSE(rx.has_changed());

  EXPECT_TRUE(tx.send(5));
  EXPECT_TRUE(tx.send(7));
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow(), 7u);
  EXPECT_TRUE(rx.has_changed());  // borrow() does not mark it seen
  EXPECT_EQ(rx.borrow_and_update(), 7u);
  EXPECT_FALSE(rx.has_changed());

  tx.send(7);  // the same value again is still a change
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(tx.borrow(), 7u);
}

TEST(Watch, SendWithoutReceiversStoresNothingButSendReplaceDoes) {
  auto [tx, rx] = make_watch<int>(1);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(tx.borrow(), 1);
  EXPECT_EQ(tx.send_replace(3), 1);
  EXPECT_EQ(tx.borrow(), 3);
  auto late = tx.subscribe();
  EXPECT_EQ(late.borrow(), 3);
  EXPECT_FALSE(late.has_changed());  // a new receiver has seen the current value
}

TEST(Watch, ChangedWakesEveryWaiterAndMissesNoSendAfterSubscribing) {
  Runtime runtime({.worker_threads = 4});
  auto [tx, rx] = make_watch<uint64_t>(0);
  std::vector<WatchReceiver<uint64_t>> receivers;
  for (int i = 0; i < 3; ++i) receivers.push_back(tx.subscribe());
  std::atomic<int> woken = 0;
  std::vector<TaskHandle> waiters;
  for (auto& r : receivers) {
    waiters.push_back(spawn_task(runtime.executor(), [&r, &woken]() -> awaitable<void> {
      if (co_await r.changed()) {
        EXPECT_EQ(r.borrow(), 42u);
        ++woken;
      }
    }));
  }
  // The send comes from a thread outside the runtime, maybe before the
  // waiters suspend: either way each of them sees it.
  std::thread([&] { tx.send(42); }).join();

  auto result = runtime.block_on([&]() -> awaitable<void> {
    for (auto& w : waiters) EXPECT_TRUE((co_await within(w.join())).has_value());
    EXPECT_EQ(woken.load(), 3);
    // The first receiver was subscribed before the send too.
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_FALSE(rx.has_changed());
  });
  ASSERT_TRUE(result.ok());
}

TEST(Watch, ChangedEndsWithFalseWhenTheSenderIsGone) {
  Runtime runtime({.worker_threads = 4});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto [tx, rx] = make_watch<int>(0);
    auto waiting = spawn_task(co_await asio::this_coro::executor, [&rx]() -> awaitable<void> {
      EXPECT_FALSE(co_await rx.changed());
    });
    co_await yield_now();
    { auto gone = std::move(tx); }
    EXPECT_TRUE((co_await within(waiting.join())).has_value());
    EXPECT_EQ(rx.borrow(), 0);
  });
  ASSERT_TRUE(result.ok());
}

TEST(Watch, AValueSentBeforeTheSenderLeftIsStillSeen) {
  Runtime runtime({.worker_threads = 1});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto [tx, rx] = make_watch<int>(0);
    tx.send(9);
    { auto gone = std::move(tx); }
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.borrow(), 9);
    EXPECT_FALSE(co_await rx.changed());
  });
  ASSERT_TRUE(result.ok());
}

}  // namespace
}  // namespace sorvani::async
