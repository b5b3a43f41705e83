#include "base/async/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "base/async/blocking.h"
#include "base/async/runtime.h"
#include "support/async/async_waits.h"

namespace sorvani::async {
namespace {

using namespace testing;
using asio::awaitable;

// Sets a flag when destroyed: shows that a coroutine's locals were released.
struct ReleasedFlag {
  std::atomic<bool>* flag;
  ~ReleasedFlag() { *flag = true; }
};

TEST(Task, AbortStopsATaskSleepingOnATimerAndReleasesItsLocals) {
  Runtime runtime({.worker_threads = 4});
  std::atomic<bool> released = false, woke = false;
  auto result = runtime.block_on([&]() -> awaitable<void> {
    std::atomic<bool> asleep = false;
    auto sleeper = spawn_task(
        runtime.executor(),
        [&]() -> awaitable<void> {
          ReleasedFlag guard{&released};
          asleep = true;
          co_await sleep_for(std::chrono::hours(1));
          woke = true;
        },
        "sleeper");
    EXPECT_TRUE(co_await eventually([&] { return asleep.load(); }));
    EXPECT_FALSE(sleeper.is_finished());
    sleeper.abort();
    auto end = co_await within(sleeper.join());
    CO_ASSERT_TRUE(end.has_value());
    CO_ASSERT_TRUE(!end->ok());
    EXPECT_EQ(end->error().message, "task sleeper aborted");
    EXPECT_TRUE(sleeper.is_finished());
    sleeper.abort();  // after the end: nothing happens
  });
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(released.load());
  EXPECT_FALSE(woke.load());
}

TEST(Task, AbortBeforeTheTaskFirstRunsStillStopsIt) {
  Runtime runtime({.worker_threads = 4});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    std::atomic<bool> woke = false;
    auto task = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      co_await sleep_for(std::chrono::hours(1));
      woke = true;
    });
    task.abort();
    auto end = co_await within(task.join());
    CO_ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->ok());
    EXPECT_FALSE(woke.load());
  });
  ASSERT_TRUE(result.ok());
}

TEST(Task, DroppingTheHandleLetsTheTaskRunToItsEnd) {
  Runtime runtime({.worker_threads = 4});
  std::atomic<int> steps = 0;
  auto result = runtime.block_on([&]() -> awaitable<void> {
    {
      TaskHandle dropped = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
        for (int i = 0; i < 5; ++i) {
          co_await sleep_for(1ms);
          ++steps;
        }
      });
    }
    EXPECT_TRUE(co_await eventually([&] { return steps.load() == 5; }));
  });
  ASSERT_TRUE(result.ok());
}

TEST(Task, AnExceptionEndsOnlyItsTaskAndBecomesItsError) {
  Runtime runtime({.worker_threads = 4});
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto failing = spawn_task(
        runtime.executor(),
        []() -> awaitable<void> {
          co_await yield_now();
          throw std::runtime_error("kaput");
        },
        "boom");
    auto end = co_await within(failing.join());
    CO_ASSERT_TRUE(end.has_value());
    CO_ASSERT_TRUE(!end->ok());
    EXPECT_EQ(end->error().message, "task boom failed: kaput");

    // The runtime goes on serving other tasks.
    auto healthy = spawn_task(runtime.executor(), []() -> awaitable<void> {
      co_await sleep_for(1ms);
    });
    auto ok = co_await within(healthy.join());
    CO_ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(ok->ok());
  });
  ASSERT_TRUE(result.ok());
}

TEST(Task, AbortWhileAwaitingBlockingWorkLeavesTheJobToFinishAlone) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  std::promise<void> release_job;
  std::shared_future<void> job_may_end = release_job.get_future().share();
  std::atomic<bool> job_started = false, job_ended = false, resumed = false;
  auto result = runtime.block_on([&]() -> awaitable<void> {
    auto task = spawn_task(runtime.executor(), [&]() -> awaitable<void> {
      auto r = co_await spawn_blocking([&] {
        job_started = true;
        job_may_end.wait_for(kPatience);
        job_ended = true;
        return 1;
      });
      resumed = true;
    });
    EXPECT_TRUE(co_await eventually([&] { return job_started.load(); }));
    task.abort();
    // The task ends while the job is still blocked.
    EXPECT_TRUE((co_await within(task.join())).has_value());
    EXPECT_FALSE(job_ended.load());
    release_job.set_value();
    EXPECT_TRUE(co_await eventually([&] { return job_ended.load(); }));
  });
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(resumed.load());
}

TEST(Task, JoinOnADefaultHandleFails) {
  Runtime runtime({.worker_threads = 1});
  auto result = runtime.block_on([]() -> awaitable<Status> { co_return co_await TaskHandle().join(); });
  ASSERT_TRUE(!result.ok());
  EXPECT_FALSE(TaskHandle().is_finished());
}

}  // namespace
}  // namespace sorvani::async
