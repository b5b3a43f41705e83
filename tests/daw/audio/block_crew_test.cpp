// The worker crew: every worker takes its share of each round, a round that
// throws reports the first exception's text, and the crew serves the next
// round as before.

#include "daw/audio/block_crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <stdexcept>
#include <vector>

namespace sorvani::audio {
namespace {

TEST(BlockCrew, EveryWorkerRunsEachRoundAndAFailureNamesItsCause) {
  BlockCrew crew(3);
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

}  // namespace
}  // namespace sorvani::audio
