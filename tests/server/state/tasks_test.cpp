// The spawned studio jobs: the arrangement job's events, flag and stored
// session in each way it can end, and the quit.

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

using testing::drain;

using testing::StateFixture;

Session session_named(std::string name) {
  Session s;
  s.name = std::move(name);
  s.sample_rate = 48000;
  s.tempo = 120.0;
  return s;
}

struct ArrangeCase {
  const char* what;
  bool open_project;
  std::function<Result<ArrangeOutcome>(const Path&, const Session&)> arrange;
  std::vector<std::string> events;
  std::string session_name_after;
};

TEST(SpawnArrangeTask, PublishesItsCourseAndAlwaysClearsTheFlag) {
  const ArrangeCase cases[] = {
      {"arranged", true,
       [](const Path& dir, const Session& s) -> Result<ArrangeOutcome> {
         if (dir.filename() != "demo" || s.name != "before") return fail("wrong input");
         json::Value::Object summary{{"clips", 4}, {"repeats", 1}, {"sections", 2}, {"seconds", 1.5}};
         return ArrangeOutcome{session_named("after"), json::Value(std::move(summary))};
       },
       {R"({"kind":"arrange","state":"started"})", R"({"kind":"session"})",
        R"({"kind":"arrange","state":"done","summary":{"clips":4,"repeats":1,"seconds":1.5,"sections":2}})"},
       "after"},
      {"work fails", true,
       [](const Path&, const Session&) -> Result<ArrangeOutcome> { return fail("no stems matched"); },
       {R"({"kind":"arrange","state":"started"})",
        R"({"error":"no stems matched","kind":"arrange","state":"failed"})"},
       "before"},
      {"work throws", true,
       [](const Path&, const Session&) -> Result<ArrangeOutcome> { throw std::runtime_error("boom"); },
       {R"({"kind":"arrange","state":"started"})",
        R"({"error":"arranging panicked: boom","kind":"arrange","state":"failed"})"},
       "before"},
      {"not in this build", true, nullptr,
       {R"({"kind":"arrange","state":"started"})",
        R"({"error":"arranging from stems is not part of this build","kind":"arrange","state":"failed"})"},
       "before"},
      {"no project open", false,
       [](const Path&, const Session&) -> Result<ArrangeOutcome> { return fail("must not run"); },
       {R"({"kind":"arrange","state":"started"})",
        R"({"error":"no project open","kind":"arrange","state":"failed"})"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture f(testing::arrange_work(c.arrange));
    if (c.open_project) f.open_directly("demo", session_named("before"));
    auto receiver = f.kernel().events.subscribe();
    ASSERT_FALSE(f.state().arranging.exchange(true));
    auto job = spawn_arrange_task(f.shared_state());
    const Status ended = f.run([&] { return job.join(); });
    ASSERT_TRUE(ended.ok());
    EXPECT_FALSE(f.state().arranging.load());
    EXPECT_EQ(drain(receiver), c.events);
    if (c.open_project) {
      EXPECT_EQ(f.open_session()->name, c.session_name_after);
      // The store saved what it keeps in memory.
      EXPECT_EQ(sorvani::testing::read_text(f.projects() / "demo" / "session.json"),
                write_json_pretty(*f.open_session()));
    }
  }
}

TEST(SpawnArrangeTask, KeepsTheArrangementAwayFromAProjectOpenedMeanwhile) {
  StateFixture* studio = nullptr;
  StateFixture f(testing::arrange_work([&studio](const Path&, const Session&) -> Result<ArrangeOutcome> {
    // The producer opens another project while the arrangement runs.
    studio->open_directly("other", session_named("other"));
    return ArrangeOutcome{session_named("after"), json::Value::object()};
  }));
  studio = &f;
  f.open_directly("demo", session_named("before"));
  const std::string demo_before = sorvani::testing::read_text(f.projects() / "demo" / "session.json");
  f.state().arranging = true;
  auto job = spawn_arrange_task(f.shared_state());
  ASSERT_TRUE(f.run([&] { return job.join(); }).ok());
  EXPECT_EQ(f.open_session()->name, "other");
  // Neither project's file took the arrangement.
  EXPECT_EQ(sorvani::testing::read_text(f.projects() / "demo" / "session.json"), demo_before);
  EXPECT_EQ(sorvani::testing::read_text(f.projects() / "other" / "session.json"),
            write_json_pretty(session_named("other")));
}

}  // namespace
}  // namespace sorvani::server

namespace sorvani::server {
namespace {

TEST(SpawnQuitTaskDeathTest, WithoutAHookEndsTheProcessWithStatusZero) {
  // "fast": the child is forked from here, so it sees this folder. No
  // thread of this test runs yet; the child starts its own runtime.
  GTEST_FLAG_SET(death_test_style, "fast");
  char pattern[] = "/tmp/sorvani-quit-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const Path home = pattern;
  const Path record = home / ".sorvani" / "studio.json";
  std::filesystem::create_directories(record.parent_path());
  std::ofstream(record) << "{}";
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
  EXPECT_FALSE(std::filesystem::exists(record));
  std::filesystem::remove_all(home);
}

TEST(SpawnQuitTask, RemovesTheRecordPrintsAndCallsTheHook) {
  testing::StateFixture f;
  const Path record = f.home() / ".sorvani" / "studio.json";
  std::filesystem::create_directories(record.parent_path());
  std::ofstream(record) << "{}";
  ::testing::internal::CaptureStdout();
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
  ASSERT_FALSE(std::filesystem::exists(f.home() / ".sorvani" / "studio.json"));
  ::testing::internal::CaptureStdout();
  auto job = spawn_quit_task(f.shared_state());
  ASSERT_TRUE(f.run([&] { return job.join(); }).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  quit from the page\n");
  EXPECT_EQ(f.shutdowns(), 1);
}

}  // namespace
}  // namespace sorvani::server
