// The worker crew: every worker takes its share of each round, a round that
// throws reports the first exception's text, and the crew serves the next
// round as before; tasks go to the workers in turn (or run at once where
// there are none); and the one sizing rule.

#include "daw/audio/block_crew.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sorvani::audio {
namespace {

// Alike for workers that sleep between rounds and for workers that keep
// awake for the next one (and are told to stop while they do).
TEST(BlockCrew, EveryWorkerRunsEachRoundAndAFailureNamesItsCause) {
  for (const std::chrono::microseconds keep_awake : {std::chrono::microseconds(0), std::chrono::microseconds(20000)}) {
    SCOPED_TRACE(keep_awake.count());
    BlockCrew crew(3, keep_awake);
    ASSERT_EQ(crew.size(), 3u);
    std::vector<int> runs(crew.size(), 0);
    for (int round = 0; round < 5; ++round) {
      ASSERT_TRUE(crew.run([&](std::size_t worker) { ++runs[worker]; }).ok());
    }
    EXPECT_EQ(runs, std::vector<int>(3, 5));

    struct Case {
      const char* what;
      std::function<void(std::size_t)> job;
      std::string message;
    };
    const std::vector<Case> cases = {
        {"one worker throws",
         [](std::size_t worker) {
           if (worker == 1) throw std::runtime_error("block 7 broke");
         },
         "block 7 broke"},
        {"something that is not an exception",
         [](std::size_t worker) {
           if (worker == 2) throw 42;
         },
         "unknown exception"},
    };
    for (const Case& c : cases) {
      Status status = crew.run(c.job);
      ASSERT_FALSE(status.ok()) << c.what;
      EXPECT_EQ(status.error().message, c.message) << c.what;
      // A failed round does not taint the next one.
      std::atomic<int> count{0};
      EXPECT_TRUE(crew.run([&](std::size_t) { ++count; }).ok()) << c.what;
      EXPECT_EQ(count.load(), 3) << c.what;
    }
  }
}

TEST(BlockCrew, TasksGoToTheWorkersInTurnAndAFailureIsCollected) {
  for (const std::size_t workers : {0u, 1u, 3u}) {
    BlockCrew crew(workers);
    ASSERT_EQ(crew.size(), workers);
    std::vector<std::thread::id> ran(7);
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < ran.size(); ++i) {
      tasks.push_back([&ran, i] { ran[i] = std::this_thread::get_id(); });
    }
    crew.start_tasks(std::move(tasks));
    ASSERT_TRUE(crew.finish().ok()) << workers;
    for (std::size_t i = 0; i < ran.size(); ++i) {
      const std::size_t first = workers == 0 ? 0 : i % workers;
      EXPECT_EQ(ran[i], ran[first]) << workers << " workers, task " << i;
      if (workers == 0) EXPECT_EQ(ran[i], std::this_thread::get_id());
      if (workers > 0) EXPECT_NE(ran[i], std::this_thread::get_id());
    }
    crew.start_tasks({[] {}, [] { throw std::runtime_error("stem 2 broke"); }});
    const Status failed = crew.finish();
    ASSERT_FALSE(failed.ok()) << workers;
    EXPECT_EQ(failed.error().message, "stem 2 broke");
  }
}

TEST(CrewSize, AskedWorkersWithinTheCeilingOrOneACoreThisProcessMayUse) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const std::size_t cores = static_cast<std::size_t>(CPU_COUNT(&allowed));
  const struct {
    std::size_t asked, size;
  } cases[] = {{1, 1}, {3, 3}, {kMostCrewWorkers, kMostCrewWorkers}, {1000, kMostCrewWorkers},
               {0, std::min(cores, kMostCrewWorkers)}};
  for (const auto& c : cases) EXPECT_EQ(crew_size(c.asked), c.size) << c.asked;
}

}  // namespace
}  // namespace sorvani::audio
