/*
 * These tests drive the broadcast channel through make_broadcast, subscribe, send, recv and
 * try_recv. A value passed to send reaches each receiver subscribed at that moment, and each
 * receiver keeps its own place in a ring of fixed capacity. A receiver that falls further behind
 * than the ring holds first gets a lagged result with the number missed, then goes on with the
 * oldest value still kept. The closed status comes once the last sender is gone and the remaining
 * values are read, so tests that drain a channel must first give up their senders.
 */
#include "base/async/broadcast.h"

#include <gtest/gtest.h>

#include <ostream>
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

// Reads values until the channel closes; a lag is recorded as -missed.
awaitable<std::vector<long>> drain(BroadcastReceiver<long>& rx) {
  std::vector<long> seen;
  for (;;) {
    // The status has to be looked at before the value: value is dereferenced only when the result
    // is neither closed nor lagged. The values sent to this helper are never negative, so a
    // negative entry in the result can only be a lag.
    Received<long> r = co_await rx.recv();
    if (r.status == RecvStatus::closed) co_return seen;
    if (r.status == RecvStatus::lagged) seen.push_back(-static_cast<long>(r.missed));
    else seen.push_back(*r.value);
  }
}

TEST(Broadcast, EverySubscriberSeesEveryMessageInOneOrderAcrossThreads) {
  Runtime runtime({.worker_threads = 4});
  constexpr long kPerProducer = 300;
  // The capacity is above the 600 messages sent in all, so no reader can lag however late it is
  // scheduled. With a smaller ring than that, a slow reader could record a negative entry and the
  // lists would differ.
  auto [tx, first] = make_broadcast<long>(1024);
  std::vector<BroadcastReceiver<long>> receivers;
  receivers.push_back(std::move(first));
  // The extra receivers subscribe before anything is sent, because a subscription starts with the
  // messages sent after it.
  receivers.push_back(tx.subscribe());
  receivers.push_back(tx.subscribe());

  // Sized before the readers start: each task writes only its own element, and the outer vector
  // never reallocates under them.
  std::vector<std::vector<long>> seen(receivers.size());
  std::vector<TaskHandle> readers;
  for (size_t i = 0; i < receivers.size(); ++i) {
    readers.push_back(spawn_task(runtime.executor(), [&, i]() -> awaitable<void> {
      seen[i] = co_await drain(receivers[i]);
    }));
  }
  {
    // Two producers on plain threads, each with its own sender; the values
    // tell the producer (sign of the hundreds) and its running number.
    BroadcastSender<long> other = tx;
    // Both senders are moved into the thread closures and end with them. That closes the channel;
    // a sender left behind in this scope would keep drain waiting for more.
    std::thread a([s = std::move(tx)]() mutable {
      for (long n = 0; n < kPerProducer; ++n) s.send(n);
    });
    std::thread b([s = std::move(other)]() mutable {
      for (long n = 0; n < kPerProducer; ++n) s.send(100000 + n);
    });
    a.join();
    b.join();
  }

  auto all_done = runtime.block_on([&]() -> awaitable<void> {
    for (auto& r : readers) EXPECT_TRUE((co_await within(r.join())).has_value());
  });
  ASSERT_TRUE(all_done.ok());
  ASSERT_EQ(seen[0].size(), 2 * kPerProducer);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
  // How the two producers interleave is left open, but each one's own values must come in the
  // order sent. One counter per producer checks this: 0, 100000, 1, 100001 passes, while 1 before
  // 0 fails.
  long next_a = 0, next_b = 100000;
  for (long v : seen[0]) {
    if (v < 100000) EXPECT_EQ(v, next_a++);
    else EXPECT_EQ(v, next_b++);
  }
}

// One scenario for the lag test. The receiver is level with the sender when the burst starts, so
// missed is the burst minus the capacity, or 0 if the burst fits: 10 into a room of 4 gives 6.
struct LagCase {
  size_t capacity;
  long read_before;  // messages sent and read before the burst
  long burst;        // messages sent without reading
  uint64_t missed;   // 0: no lag expected
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter of a
// failing case, so it must stay in the namespace of LagCase.
void PrintTo(const LagCase& c, std::ostream* os) {
  *os << "room " << c.capacity << ", read " << c.read_before << ", burst " << c.burst;
}

class BroadcastLag : public ::testing::TestWithParam<LagCase> {};

TEST_P(BroadcastLag, LaggingReceiverIsToldTheMissedCountThenResumesAtTheOldest) {
  const LagCase c = GetParam();
  auto [tx, rx] = make_broadcast<long>(c.capacity);
  long n = 0;
  // Each message is read straight after it is sent, so the receiver is never behind here. This
  // only moves the ring on: 20 messages through a room of 8 wrap it before the burst begins.
  for (; n < c.read_before; ++n) {
    tx.send(n);
    ASSERT_EQ(rx.try_recv().value, n);
  }
  for (long i = 0; i < c.burst; ++i) tx.send(n++);

  std::vector<long> expected;
  // The ring keeps at most its capacity of the newest messages. For room 4, read 3, burst 10, n
  // ends at 13 and first_kept is 13 - 4 = 9, so the expected list is -6, 9, 10, 11, 12, with 3 to
  // 8 lost.
  long first_kept = n - std::min<long>(c.burst, static_cast<long>(c.capacity));
  if (c.missed > 0) expected.push_back(-static_cast<long>(c.missed));
  for (long v = first_kept; v < n; ++v) expected.push_back(v);

  std::vector<long> seen;
  // The sender is still alive, so the loop ends on empty and not on closed.
  for (;;) {
    Received<long> r = rx.try_recv();
    if (r.status == RecvStatus::empty) break;
    seen.push_back(r.status == RecvStatus::lagged ? -static_cast<long>(r.missed) : *r.value);
  }
  EXPECT_EQ(seen, expected);

  // The receiver is whole again: the next message arrives normally.
  tx.send(n);
  EXPECT_EQ(rx.try_recv().value, n);
}

INSTANTIATE_TEST_SUITE_P(Cases, BroadcastLag,
                         ::testing::Values(LagCase{4, 0, 4, 0},    // full but not behind
                                           LagCase{4, 0, 5, 1},    // one too many
                                           LagCase{4, 0, 10, 6},   //
                                           LagCase{1, 0, 3, 2},    // smallest ring
                                           LagCase{4, 3, 10, 6},   // after reading some
                                           LagCase{8, 20, 3, 0}),  // ring wrapped, not behind
                         [](const ::testing::TestParamInfo<LagCase>& info) {
                           // The generated name must be unique within the suite and hold only
                           // letters, digits and underscores; the first case becomes
                           // room4_read0_burst4.
                           const LagCase& c = info.param;
                           return "room" + std::to_string(c.capacity) + "_read" +
                                  std::to_string(c.read_before) + "_burst" +
                                  std::to_string(c.burst);
                         });

TEST(Broadcast, AWaitingReceiverIsToldOfTheLagThenReadsTheRest) {
  Runtime runtime({.worker_threads = 4});
  auto result = runtime.block_on([]() -> awaitable<void> {
    auto [tx, rx] = make_broadcast<std::string>(2);
    // All five messages are sent before the first recv, so the lag already exists when it is
    // awaited. A room of 2 keeps m3 and m4, which leaves m0, m1 and m2 as the 3 missed.
    for (int i = 0; i < 5; ++i) tx.send("m" + std::to_string(i));
    Received<std::string> lag = co_await rx.recv();
    EXPECT_EQ(lag.status, RecvStatus::lagged);
    EXPECT_EQ(lag.missed, 3u);
    EXPECT_EQ((co_await rx.recv()).value, "m3");
    EXPECT_EQ((co_await rx.recv()).value, "m4");
  });
  ASSERT_TRUE(result.ok());
}

TEST(Broadcast, SendCountsReceiversAndDropsMessagesNobodyListensTo) {
  auto [tx, rx] = make_broadcast<int>(8);
  EXPECT_EQ(tx.send(1), 1u);
  {
    auto second = tx.subscribe();
    EXPECT_EQ(tx.send(2), 2u);
    EXPECT_EQ(second.try_recv().value, 2);  // subscribed after 1 was sent
    EXPECT_EQ(second.try_recv().status, RecvStatus::empty);
  }
  EXPECT_EQ(tx.receiver_count(), 1u);
  { auto drop = std::move(rx); }
  // With no receiver left, send reports 0 and the message is not kept for later subscribers.
  EXPECT_EQ(tx.send(3), 0u);
  auto late = tx.subscribe();
  EXPECT_EQ(late.try_recv().status, RecvStatus::empty);  // 3 was dropped
  EXPECT_EQ(tx.send(4), 1u);
  EXPECT_EQ(late.try_recv().value, 4);
}

TEST(Broadcast, ReceiversReadWhatIsLeftThenSeeClosedOnceEverySenderIsGone) {
  Runtime runtime({.worker_threads = 4});
  auto [tx, rx] = make_broadcast<int>(8);
  auto waiting = tx.subscribe();
  // Empty until the task has finished, so a task that never got there differs from one that
  // finished with no values.
  std::optional<std::vector<long>> waited;
  // A receiver suspended in recv() wakes when the channel closes.
  auto task = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
    std::vector<long> seen;
    for (;;) {
      auto r = co_await waiting.recv();
      if (r.status == RecvStatus::closed) break;
      // No lag branch is needed: three messages cannot overrun a room of 8.
      seen.push_back(*r.value);
    }
    waited = seen;
  });
  auto result = runtime.block_on([&]() -> awaitable<void> {
    BroadcastSender<int> clone = tx;
    tx.send(1);
    tx.send(2);
    { auto gone = std::move(tx); }
    co_await yield_now();
    EXPECT_FALSE(task.is_finished());  // the clone still keeps it open
    clone.send(3);
    { auto gone = std::move(clone); }
    for (int expected : {1, 2, 3}) EXPECT_EQ((co_await rx.recv()).value, expected);
    EXPECT_EQ((co_await rx.recv()).status, RecvStatus::closed);
    // Closed is a lasting state, so asking again gives the same answer instead of waiting.
    EXPECT_EQ((co_await rx.recv()).status, RecvStatus::closed);
    // The join also orders the task's write to waited before the comparison after block_on.
    EXPECT_TRUE((co_await within(task.join())).has_value());
  });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(waited, (std::vector<long>{1, 2, 3}));
}

TEST(Broadcast, ACancelledRecvLosesNoMessage) {
  Runtime runtime({.worker_threads = 4});
  auto result = runtime.block_on([]() -> awaitable<void> {
    auto [tx, rx] = make_broadcast<int>(4);
    // Nothing is sent, so the timer wins and cancels the pending recv.
    for (int round = 0; round < 3; ++round)
      EXPECT_FALSE((co_await within(rx.recv(), 1ms)).has_value());
    tx.send(7);
    auto r = co_await within(rx.recv());
    CO_ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->value, 7);
  });
  ASSERT_TRUE(result.ok());
}

TEST(Broadcast, ASlowReceiverDoesNotHoldBackAFastOne) {
  Runtime runtime({.worker_threads = 4});
  auto result = runtime.block_on([]() -> awaitable<void> {
    auto [tx, fast] = make_broadcast<int>(2);
    auto slow = tx.subscribe();
    for (int i = 0; i < 10; ++i) {
      tx.send(i);
      EXPECT_EQ((co_await fast.recv()).value, i);
    }
    // The fast receiver is never more than one message behind, while this one has read nothing. Of
    // the 10 messages the ring still holds 8 and 9, hence 8 missed.
    auto r = co_await slow.recv();
    EXPECT_EQ(r.status, RecvStatus::lagged);
    EXPECT_EQ(r.missed, 8u);
  });
  ASSERT_TRUE(result.ok());
}

}  // namespace
}  // namespace sorvani::async
