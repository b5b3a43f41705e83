/*
 * These tests put the async Mutex and RwLock under contention from coroutines on several workers
 * and from blocking callers on pool threads. Guards give access to the protected value and free
 * the lock when released or destroyed. Most checks rest on queueing: a waiter that is aborted must
 * leave the queue without harming those behind it, and a waiting writer holds back new readers.
 * Waits that could hang go through within or eventually in most places, so a lock that is never
 * granted shows up as a failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/async/blocking.h"
#include "base/async/mutex.h"
#include "base/async/runtime.h"
#include "base/async/rw_lock.h"
#include "base/async/task.h"
#include "support/async/async_waits.h"

namespace sorvani::async {
namespace {

using namespace testing;
using asio::awaitable;

TEST(AsyncMutex, ExcludesTasksOnManyThreadsAndBlockingCallers) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  constexpr int kTasks = 8, kRounds = 200;
  Mutex<long> counter(0);
  auto result = runtime.block_on([&]() -> awaitable<void> {
    std::vector<TaskHandle> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back(spawn_task(runtime.executor(), [&]() -> awaitable<void> {
        for (int i = 0; i < kRounds; ++i) {
          // The guard is held across a suspension, between reading and writing the counter. If two
          // holders could overlap, both would read the same number and one increment would be
          // lost.
          auto guard = co_await counter.lock();
          long seen = *guard;
          co_await yield_now();  // another holder would overwrite us here
          *guard = seen + 1;
        }
      }));
    }
    // Pool threads take the same mutex the blocking way meanwhile.
    auto blocking = co_await spawn_blocking([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = counter.lock_blocking();
        long seen = *guard;
        std::this_thread::yield();
        *guard = seen + 1;
      }
    });
    EXPECT_TRUE(blocking.ok());
    for (auto& t : tasks) EXPECT_TRUE((co_await within(t.join())).has_value());
  });
  ASSERT_TRUE(result.ok());
  auto guard = counter.try_lock();
  ASSERT_TRUE(guard.has_value());
  // The eight tasks and the one blocking job each add 200, so the exact total is 9 * 200 = 1800;
  // any overlap would leave it lower.
  EXPECT_EQ(**guard, (kTasks + 1) * kRounds);
}

TEST(AsyncMutex, AnAbortedWaiterIsWithdrawnAndTheNextOneGetsTheLock) {
  Runtime runtime({.worker_threads = 4});
  Mutex<int> mutex(0);
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto held = co_await mutex.lock();
    auto aborted = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      auto guard = co_await mutex.lock();
      *guard = 1;  // must never run
    });
    co_await sleep_for(5ms);  // give it time to queue; not required for the test to hold
    auto next = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      auto guard = co_await mutex.lock();
      *guard = 2;
    });
    // The abort comes while held still owns the mutex, so the first task cannot have got the lock.
    // Releasing before the abort would let it run and write 1.
    aborted.abort();
    auto end = co_await within(aborted.join());
    CO_ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->ok());
    held.release();
    EXPECT_TRUE((co_await within(next.join())).has_value());
    auto guard = co_await mutex.lock();
    EXPECT_EQ(*guard, 2);
  });
  ASSERT_TRUE(result.ok());
}

TEST(RwLock, ReadersShareAndAWriterIsAlone) {
  Runtime runtime({.worker_threads = 4});
  RwLock<int> lock(0);
  auto result = runtime.block_on([&]() -> awaitable<void> {
    // Three readers hold the lock at the same time: each waits until all
    // three are inside.
    std::atomic<int> inside = 0;
    std::vector<TaskHandle> readers;
    for (int i = 0; i < 3; ++i) {
      readers.push_back(spawn_task(runtime.executor(), [&]() -> awaitable<void> {
        auto guard = co_await lock.read();
        ++inside;
        // No reader leaves before all three are in, so the test passes only if the lock is truly
        // shared. The counter is never lowered, so a reader that leaves early cannot spoil the
        // condition for the others.
        EXPECT_TRUE(co_await eventually([&] { return inside.load() == 3; }));
        EXPECT_FALSE(lock.try_write().has_value());
      }));
    }
    for (auto& r : readers) EXPECT_TRUE((co_await within(r.join())).has_value());

    auto writer = co_await lock.write();
    *writer = 5;
    EXPECT_FALSE(lock.try_read().has_value());
    EXPECT_FALSE(lock.try_write().has_value());
    // The writer must let go first: try_read doesn't wait and would come back empty while the
    // write guard is held.
    writer.release();
    auto reader = lock.try_read();
    CO_ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(**reader, 5);
  });
  ASSERT_TRUE(result.ok());
}

TEST(RwLock, AWriterIsNotStarvedByASteadyStreamOfReaders) {
  Runtime runtime({.worker_threads = 4});
  RwLock<int> lock(0);
  std::atomic<bool> stop = false;
  std::atomic<int> entries = 0, readers_inside = 0;
  auto result = runtime.block_on([&]() -> awaitable<void> {
    // Two readers relay: each holds its read lock until the other one has
    // entered too (or a moment has passed), so without writer preference
    // the lock would never be free of readers.
    std::vector<TaskHandle> readers;
    for (int i = 0; i < 2; ++i) {
      readers.push_back(spawn_task(runtime.executor(), [&]() -> awaitable<void> {
        while (!stop) {
          auto guard = co_await lock.read();
          ++readers_inside;
          // Each entry gets its own number. A reader with number 5 keeps its lock until the other
          // has entered as number 6, so the two holds overlap.
          int mine = ++entries;
          // Once a writer waits, new readers are held back and entries stops growing. The 2ms
          // limit then lets the current holder leave, so the writer can get in.
          co_await eventually([&] { return entries.load() > mine || stop.load(); }, 2ms);
          // Lowered while the guard is still alive, and raised only after the lock is granted. The
          // counter therefore never exceeds the real holders and must read 0 while the writer is
          // inside.
          --readers_inside;
        }
      }));
    }
    EXPECT_TRUE(co_await eventually([&] { return entries.load() > 10; }));
    auto writer = co_await within(lock.write());
    // Set before the assertion, so that the reader loops end even if the writer never got the
    // lock.
    stop = true;
    CO_ASSERT_TRUE(writer.has_value());
    EXPECT_EQ(readers_inside.load(), 0);
    **writer = 1;
    // The write lock has to go before the joins, as a reader may be queued behind it and could not
    // finish.
    writer.reset();
    for (auto& r : readers) EXPECT_TRUE((co_await within(r.join())).has_value());
  });
  ASSERT_TRUE(result.ok());
}

TEST(RwLock, ReadersQueuedBehindACancelledWriterGoOnAtOnce) {
  Runtime runtime({.worker_threads = 4});
  RwLock<int> lock(0);
  auto result = runtime.block_on([&]() -> awaitable<void> {
    // Held to the end of the coroutine, so the writer can never be granted the lock. It also shows
    // that the second reader gets in by sharing, not because the lock became free.
    auto first_reader = co_await lock.read();
    auto writer = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      auto guard = co_await lock.write();
      ADD_FAILURE() << "the writer should have been aborted while it waited";
    });
    // A reader arriving now queues behind the waiting writer.
    EXPECT_TRUE(co_await eventually([&] { return !lock.try_read().has_value(); }));
    std::atomic<bool> second_in = false;
    auto second = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      auto guard = co_await lock.read();
      second_in = true;
    });
    co_await yield_now();
    writer.abort();
    // The abort must both withdraw the writer and wake those queued behind it; if it only withdrew
    // it, the second reader would go on waiting although only a reader holds the lock.
    EXPECT_TRUE((co_await within(second.join())).has_value());
    EXPECT_TRUE(second_in.load());
    auto writer_end = co_await within(writer.join());
    CO_ASSERT_TRUE(writer_end.has_value());
    EXPECT_FALSE(writer_end->ok());
  });
  ASSERT_TRUE(result.ok());
}

TEST(RwLock, BlockingCallersWaitForAsyncHoldersAndViceVersa) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  RwLock<std::vector<int>> lock;
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto held = co_await lock.write();
    held->push_back(1);
    std::atomic<bool> job_started = false;
    auto job = spawn_blocking(runtime.blocking_executor(), [&] {
      job_started = true;
      auto guard = lock.write_blocking();  // waits until the task releases
      guard->push_back(2);
      return guard->size();
    });
    // Spawned before the job is awaited, because this coroutine then stays suspended until the job
    // has the lock. Releasing here after that await would come too late.
    auto release_later = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      EXPECT_TRUE(co_await eventually([&] { return job_started.load(); }));
      held.release();
    });
    auto size = co_await std::move(job);
    CO_ASSERT_TRUE(size.ok());
    // A size of 2 shows that the blocking writer saw the element pushed under the async guard
    // before adding its own.
    EXPECT_EQ(*size, 2u);
    auto reader = co_await lock.read();
    EXPECT_EQ(*reader, (std::vector<int>{1, 2}));
  });
  ASSERT_TRUE(result.ok());
}

}  // namespace
}  // namespace sorvani::async
