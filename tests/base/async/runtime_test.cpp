#include "base/async/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/async/broadcast.h"
#include "base/async/mutex.h"
#include "base/async/task.h"
#include "support/async/async_waits.h"

namespace sorvani::async {
namespace {

using namespace testing;
using asio::awaitable;

TEST(Runtime, BlockOnReturnsTheMainOutcome) {
  Runtime runtime({.worker_threads = 2});
  auto value = runtime.block_on([]() -> awaitable<int> { co_return 7; });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);

  auto failed = runtime.block_on([]() -> awaitable<Status> { co_return fail("no project open"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "no project open");

  auto thrown = runtime.block_on([]() -> awaitable<void> {
    co_await yield_now();
    throw std::runtime_error("bad start");
  });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().message, "main task failed: bad start");
}

TEST(Runtime, MainRunsOnTheCallingThreadAndTasksOnTheWorkers) {
  Runtime runtime({.worker_threads = 4});
  EXPECT_EQ(runtime.worker_count(), 4u);
  const auto caller = std::this_thread::get_id();
  auto result = runtime.block_on([&]() -> awaitable<void> {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    std::atomic<std::thread::id> task_thread;
    auto task = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      task_thread = std::this_thread::get_id();
      co_return;
    });
    co_await task.join();
    EXPECT_NE(task_thread.load(), caller);
    EXPECT_EQ(std::this_thread::get_id(), caller);
  });
  ASSERT_TRUE(result.ok());
}

// Work handed to the workers lets go of its hold on the main loop from a
// worker thread, sometimes only after block_on has returned; that late
// release must not stop the next block_on before its coroutine ends.
TEST(Runtime, BlockOnAfterBlockOnAwaitingTheWorkersAlwaysFinishes) {
  Runtime runtime(RuntimeOptions{2, 1});
  constexpr int kRounds = 30000;  // the race showed within a few thousand
  int finished = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto outcome = runtime.block_on([&]() -> boost::asio::awaitable<int> {
      auto on_worker = []() -> boost::asio::awaitable<int> { co_return 1; };
      co_return co_await boost::asio::co_spawn(runtime.executor(), on_worker(),
                                               boost::asio::use_awaitable);
    });
    if (!outcome.ok()) {
      ADD_FAILURE() << "round " << round << ": " << outcome.error().one_line();
      break;
    }
    finished += outcome.value();
  }
  EXPECT_EQ(finished, kRounds);
}

TEST(Runtime, DefaultsToOneWorkerPerProcessor) {
  auto runtime = Runtime::build();
  ASSERT_TRUE(runtime.ok());
  EXPECT_EQ((*runtime)->worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(SpawnBlocking, RunsOnThePoolAndResumesOnTheCallersExecutor) {
  Runtime runtime({.worker_threads = 4});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    // From the main coroutine, whose executor is the calling thread.
    const auto caller = std::this_thread::get_id();
    std::thread::id job_thread;
    auto r = co_await spawn_blocking([&] {
      job_thread = std::this_thread::get_id();
      return std::string("done");
    });
    CO_ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "done");
    EXPECT_NE(job_thread, caller);
    EXPECT_EQ(std::this_thread::get_id(), caller);

    // From a task, which lives on a strand of the workers.
    auto task = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      auto strand = co_await asio::this_coro::executor;
      auto r = co_await spawn_blocking([] { return 1; });
      EXPECT_TRUE(r.ok());
      auto* s = strand.target<asio::strand<asio::any_io_executor>>();
      EXPECT_TRUE(s && s->running_in_this_thread());
    });
    EXPECT_TRUE((co_await within(task.join())).has_value());
  });
  ASSERT_TRUE(result.ok());
}

TEST(SpawnBlocking, ABlockedJobDoesNotStallTheWorkers) {
  // One worker only: if the job held it, the timer below could never fire
  // and the job would wait out its patience.
  Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    std::promise<void> unblock;
    auto released = unblock.get_future();
    auto waker = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      co_await sleep_for(2ms);
      unblock.set_value();
    });
    auto job = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      auto r = co_await spawn_blocking([&] {
        return released.wait_for(kPatience) == std::future_status::ready;
      });
      EXPECT_TRUE(r.ok() && *r) << "the timer task never ran while the job blocked";
    });
    EXPECT_TRUE((co_await within(job.join())).has_value());
    co_await waker.join();
  });
  ASSERT_TRUE(result.ok());
}

TEST(SpawnBlocking, AJobWaitingOnTheOutsideSeesTheRuntimeStop) {
  // A job that waits as a guest's long request to its master does: it can
  // only give up when it learns of the shutdown, which otherwise waits for it.
  std::atomic<bool> running = false, saw_stop = false;
  EXPECT_FALSE(runtime_stopping()) << "outside a job";
  {
    Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
    auto result = runtime.block_on([&]() -> awaitable<void> {
      spawn_task(runtime.executor(), [&]() -> awaitable<void> {
        co_await spawn_blocking([&] {
          EXPECT_FALSE(runtime_stopping());
          running = true;
          const auto give_up = std::chrono::steady_clock::now() + kPatience;
          while (!runtime_stopping() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
          }
          saw_stop = runtime_stopping();
        });
      });
      EXPECT_TRUE(co_await eventually([&] { return running.load(); }));
    });
    ASSERT_TRUE(result.ok());
    runtime.shutdown();  // joins the pool: returns once the job has ended
  }
  EXPECT_TRUE(saw_stop.load());
}

TEST(SpawnBlocking, FailuresComeBackAsErrors) {
  Runtime runtime({.worker_threads = 2});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto thrown = co_await spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    CO_ASSERT_TRUE(!thrown.ok());
    EXPECT_EQ(thrown.error().message, "blocking job failed: disk gone");

    auto own_error = co_await spawn_blocking([]() -> Result<int> { return fail("not a WAV file"); });
    CO_ASSERT_TRUE(!own_error.ok());
    EXPECT_EQ(own_error.error().message, "not a WAV file");

    Status done = co_await spawn_blocking([] {});
    EXPECT_TRUE(done.ok());
  });
  ASSERT_TRUE(result.ok());
}

TEST(SpawnBlocking, WithoutARuntimeThereIsNoPool) {
  asio::io_context context;
  std::optional<Status> outcome;
  asio::co_spawn(context, spawn_blocking([] {}), [&](std::exception_ptr, Status s) { outcome = s; });
  context.run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok());
}

TEST(Runtime, AnExceptionEscapingAHandlerDoesNotKillTheWorker) {
  Runtime runtime({.worker_threads = 1});
  asio::post(runtime.executor(), [] { throw std::runtime_error("stray"); });
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto task = spawn_task(runtime.executor(), []() -> awaitable<void> { co_await sleep_for(1ms); });
    auto end = co_await within(task.join());
    CO_ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->ok());
  });
  ASSERT_TRUE(result.ok());
}

// Sets a flag when destroyed.
struct Released {
  std::atomic<bool>* flag;
  ~Released() { *flag = true; }
};

TEST(Runtime, ShutdownDropsSuspendedTasksAndReleasesWhatTheyHold) {
  // The channel and the mutex outlive the runtime, as the studio's state
  // can outlive its tasks.
  auto [tx, rx] = make_broadcast<int>(4);
  Mutex<int> mutex(0);
  std::atomic<bool> receiver_released = false, lock_holder_released = false;
  {
    Runtime runtime({.worker_threads = 4});
    auto result = runtime.block_on([&]() -> awaitable<void> {
      std::atomic<int> waiting = 0;
      // Suspended in the channel's own wait queue.
      spawn_task(runtime.executor(), [&, rx = std::move(rx)]() mutable -> awaitable<void> {
        Released r{&receiver_released};
        ++waiting;
        co_await rx.recv();
      });
      // Holding the mutex while asleep; and a second one queued for it.
      spawn_task(runtime.executor(), [&]() -> awaitable<void> {
        Released r{&lock_holder_released};
        auto guard = co_await mutex.lock();
        ++waiting;
        co_await sleep_for(std::chrono::hours(1));
      });
      EXPECT_TRUE(co_await eventually([&] { return waiting.load() == 2; }));
      spawn_task(runtime.executor(), [&]() -> awaitable<void> { co_await mutex.lock(); });
      co_await yield_now();
    });
    ASSERT_TRUE(result.ok());
  }
  EXPECT_TRUE(receiver_released.load());
  EXPECT_TRUE(lock_holder_released.load());
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_TRUE(mutex.try_lock().has_value());
  EXPECT_EQ(tx.send(1), 0u);  // sending after the runtime is gone is harmless
}

// A service of the workers' context that says when the context is freed.
struct FreedProbe final : asio::execution_context::service {
  static asio::execution_context::id id;
  explicit FreedProbe(asio::execution_context& context) : service(context) {}
  ~FreedProbe() override {
    if (freed) *freed = true;
  }
  void shutdown() override {}
  std::atomic<bool>* freed = nullptr;
};
asio::execution_context::id FreedProbe::id;

TEST(Runtime, WhatOutlivesShutdownMayStillAbortAndDropItsTasks) {
  // A studio's state ends after its runtime's shutdown, holding handles of
  // tasks (a live session's watcher) and strands (a peer endpoint): the
  // context they post to as they end must still be there.
  std::atomic<bool> context_freed = false;
  auto kept = std::make_unique<std::vector<TaskHandle>>();
  {
    Runtime runtime({.worker_threads = 2});
    asio::execution_context& context = asio::query(runtime.executor(), asio::execution::context);
    asio::use_service<FreedProbe>(context).freed = &context_freed;
    auto result = runtime.block_on([&]() -> awaitable<void> {
      std::atomic<int> asleep = 0;
      for (int i = 0; i < 3; ++i) {
        kept->push_back(spawn_task(runtime.executor(), [&]() -> awaitable<void> {
          ++asleep;
          co_await sleep_for(std::chrono::hours(1));
        }));
      }
      // And one that ended on its own.
      kept->push_back(spawn_task(runtime.executor(), []() -> awaitable<void> { co_return; }));
      EXPECT_TRUE(co_await eventually([&] { return asleep.load() == 3 && kept->back().is_finished(); }));
    });
    ASSERT_TRUE(result.ok());
    runtime.shutdown();
    if (context_freed) {
      (void)kept.release();  // touching them now would reach freed memory
      FAIL() << "the shutdown freed the context its tasks' handles still post to";
    }
    for (const TaskHandle& task : *kept) task.abort();
    kept->clear();
    EXPECT_FALSE(context_freed.load());
  }
  EXPECT_TRUE(context_freed.load()) << "the context ends with the runtime";
}

}  // namespace
}  // namespace sorvani::async
