// The job runner: the events a job's course publishes, however it ends.

#include <gtest/gtest.h>

#include <stdexcept>

#include "server/state/jobs.h"
#include "state_fixture.h"

namespace sorvani::server {
namespace {

using testing::drain;

using boost::asio::awaitable;
using Outcome = Result<json::Value::Object>;

awaitable<Outcome> reports_then_gives(JobProgress progress) {
  progress(0.25);
  progress(0.5, {{"stage", json::Value("mixing")}});
  co_return json::Value::Object{{"bars", json::Value(8)}};
}

awaitable<Outcome> refuses(JobProgress) { co_return fail(ErrorKind::conflict, "no project open"); }

awaitable<Outcome> fails_with_cause(JobProgress) {
  Outcome failed = fail("disk full");
  co_return std::move(failed).context("cannot save");
}

awaitable<Outcome> throws(JobProgress progress) {
  progress(0.1);
  throw std::runtime_error("boom");
  co_return json::Value::Object{};
}

struct JobCase {
  const char* what;
  JobBody body;
  std::vector<std::string> events;
};

TEST(RunJob, PublishesStartedProgressAndExactlyOneEnd) {
  const JobCase cases[] = {
      {"done with members", reports_then_gives,
       {R"({"kind":"probe","state":"started"})",
        R"({"fraction":0.25,"kind":"probe","state":"progress"})",
        R"({"fraction":0.5,"kind":"probe","stage":"mixing","state":"progress"})",
        R"({"bars":8,"kind":"probe","state":"done"})"}},
      {"refused", refuses,
       {R"({"kind":"probe","state":"started"})",
        R"({"error":"no project open","kind":"probe","state":"failed"})"}},
      {"failure with its causes", fails_with_cause,
       {R"({"kind":"probe","state":"started"})",
        R"({"error":"cannot save: disk full","kind":"probe","state":"failed"})"}},
      {"throws", throws,
       {R"({"kind":"probe","state":"started"})",
        R"({"fraction":0.1,"kind":"probe","state":"progress"})",
        R"({"error":"probe failed: boom","kind":"probe","state":"failed"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StateFixture f;
    auto receiver = f.kernel().events.subscribe();
    auto job = run_job(f.shared_state(), "probe", c.body);
    ASSERT_TRUE(f.run([&] { return job.join(); }).ok());
    EXPECT_EQ(drain(receiver), c.events);
  }
}

// What the body captured is let go once the job has ended, so a busy flag
// kept there clears however the job ends.
TEST(RunJob, ReleasesTheBodyWhenItEnds) {
  testing::StateFixture f;
  auto held = std::make_shared<int>(0);
  JobBody body = [held](JobProgress progress) { return throws(std::move(progress)); };
  auto job = run_job(f.shared_state(), "probe", std::move(body));
  ASSERT_TRUE(f.run([&] { return job.join(); }).ok());
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace sorvani::server
