// The heavy lane's places: taken up to the bound and refused past it,
// given back by every way a holder can end (its end, a move, a job that
// throws), and a refused job never runs. Outside calls run beside a full
// blocking pool.
#include "base/async/heavy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/async/runtime.h"

namespace sorvani::async {
namespace {

using boost::asio::awaitable;

// One running thread plus two waiting jobs gives a bound of three places. The single blocking
// thread lets one job fill the blocking pool.
RuntimeOptions small_lane() {
  RuntimeOptions options;
  options.worker_threads = 2;
  options.blocking_threads = 1;
  options.heavy.threads = 1;
  options.heavy.waiting = 2;
  return options;
}

TEST(HeavyLane, PlacesAreTakenUpToTheBoundAndGivenBack) {
  Runtime runtime(small_lane());
  HeavyLane& lane = runtime.heavy_lane();
  EXPECT_EQ(lane.places(), 3u);
  std::vector<HeavyPlace> held;
  for (int i = 0; i < 3; ++i) {
    std::optional<HeavyPlace> place = lane.try_take();
    ASSERT_TRUE(place) << i;
    held.push_back(std::move(*place));
  }
  EXPECT_FALSE(lane.try_take()) << "past the bound";
  EXPECT_EQ(lane.taken(), 3u);
  HeavyPlace moved = std::move(held.back());  // a move keeps one place
  // This removes the moved-from element. The count stays at 3, so an emptied place gives nothing
  // back when it is destroyed; otherwise the place would be returned twice.
  held.pop_back();
  EXPECT_EQ(lane.taken(), 3u);
  held.clear();
  EXPECT_EQ(lane.taken(), 1u);
  { HeavyPlace gone = std::move(moved); }
  EXPECT_EQ(lane.taken(), 0u);
}

TEST(HeavyLane, AJobPastTheBoundIsRefusedUnrunAndOneThatThrowsGivesItsPlaceBack) {
  Runtime runtime(small_lane());
  HeavyLane& lane = runtime.heavy_lane();
  std::vector<HeavyPlace> held;
  // The places are taken directly, without any jobs, so the lane is full for certain and the
  // refusal doesn't depend on timing.
  for (int i = 0; i < 3; ++i) held.push_back(*lane.try_take());
  std::atomic<bool> ran{false};
  auto refused = runtime.block_on([&]() -> awaitable<Result<int>> {
    co_return co_await spawn_heavy([&ran] {
      ran = true;
      return 1;
    });
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::busy);
  EXPECT_EQ(refused.error().message,
            "the studio is busy: it takes at most 3 checks, runs, matches, renders and analyses at "
            "once; try again once one has finished");
  EXPECT_FALSE(ran);

  // The places must be given back first, or the next job would be refused as busy and never get to
  // throw.
  held.clear();
  auto thrown = runtime.block_on([]() -> awaitable<Result<int>> {
    co_return co_await spawn_heavy([]() -> int { throw std::runtime_error("the parser broke"); });
  });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().message, "blocking job failed: the parser broke");
  EXPECT_EQ(lane.taken(), 0u);
  // A further job shows that the lane's only thread survived the exception and still takes work.
  auto answered = runtime.block_on([]() -> awaitable<Result<int>> {
    co_return co_await spawn_heavy([] { return 7; });
  });
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(*answered, 7);
}

TEST(OutsidePool, RunsCallsBesideAFullBlockingPool) {
  Runtime runtime(small_lane());
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  // This job occupies the only blocking thread until release is set. Waiting for holding ensures
  // that the pool really is full before the outside call is made.
  runtime.blocking_executor().post([&] {
    holding = true;
    while (!release) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  auto called = runtime.block_on([]() -> awaitable<Result<int>> {
    co_return co_await spawn_outside_call([] { return 3; });
  });
  // Set before the assertions, because a failing ASSERT returns from the test and would leave the
  // job spinning.
  release = true;
  ASSERT_TRUE(called.ok());
  EXPECT_EQ(*called, 3);
}

}  // namespace
}  // namespace sorvani::async
