// The spawned studio jobs: the quit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>
#include <thread>

#include "server/state/executor.h"
#include "server/state/helpers.h"
#include "server/state/tasks.h"
#include "support/files.h"
#include "state_fixture.h"
#include "support/files.h"

namespace sorvani::server {
namespace {

}  // namespace
}  // namespace sorvani::server

namespace sorvani::server {
namespace {

// The options below set no shutdown hook, so the job itself has to end the process, which is why
// it runs in a child whose exit status the parent reads.
TEST(SpawnQuitTaskDeathTest, WithoutAHookEndsTheProcessWithStatusZero) {
  // "fast": the child is forked from here, so it sees this folder. No
  // thread of this test runs yet; the child starts its own runtime.
  GTEST_FLAG_SET(death_test_style, "fast");
  // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/sorvani-quit-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const Path home = pattern;
  const Path record = home / ".sorvani" / "studio.json";
  std::filesystem::create_directories(record.parent_path());
  std::ofstream(record) << "{}";
  // The job runs on the runtime's threads while the child's main thread sleeps. If the process has
  // not ended after ten seconds the child exits with 3, so a job that does nothing cannot pass for
  // a clean quit with 0.
  EXPECT_EXIT(
      {
        async::Runtime runtime(async::RuntimeOptions{1, 1});
        AppStateOptions options;
        options.home = home;
        options.executor = server::studio_executor(runtime.executor());
        spawn_quit_task(make_app_state(std::move(options)));
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::fprintf(stderr, "still running\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  // Memory changed in the child is lost to the parent, but the file system is shared, so the
  // removal shows here.
  EXPECT_FALSE(std::filesystem::exists(record));
  std::filesystem::remove_all(home);
}

TEST(SpawnQuitTask, RemovesTheRecordPrintsAndCallsTheHook) {
  testing::StateFixture f;
  const Path record = f.home() / ".sorvani" / "studio.json";
  std::filesystem::create_directories(record.parent_path());
  std::ofstream(record) << "{}";
  ::testing::internal::CaptureStdout();
  // Output is captured before the spawn because the job may print at once; joining it settles the
  // output, the count and the record before they are checked.
  auto job = spawn_quit_task(f.shared_state());
  ASSERT_TRUE(f.run([&] { return job.join(); }).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  quit from the page\n");
  EXPECT_EQ(f.shutdowns(), 1);
  EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
}  // namespace sorvani::server

namespace sorvani::server {
namespace {

TEST(SpawnQuitTask, WithoutAnInstanceRecordStillPrintsAndEnds) {
  testing::StateFixture f;
  // Guards the premise: a record left by the fixture would turn this into the test above.
  ASSERT_FALSE(std::filesystem::exists(f.home() / ".sorvani" / "studio.json"));
  ::testing::internal::CaptureStdout();
  auto job = spawn_quit_task(f.shared_state());
  ASSERT_TRUE(f.run([&] { return job.join(); }).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  quit from the page\n");
  EXPECT_EQ(f.shutdowns(), 1);
}

}  // namespace
}  // namespace sorvani::server
