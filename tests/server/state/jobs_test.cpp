// The job runner: the events a job's course publishes, however it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/async/blocking.h"
#include "server/state/jobs.h"
#include "state_fixture.h"

namespace sorvani::server {
namespace {

using testing::drain;

using boost::asio::awaitable;
using Outcome = Result<json::Value::Object>;

// The course of a job that succeeds: one report with a fraction alone, one with a further member
// that must appear beside the fraction, then an outcome whose members go into the "done" event.
awaitable<Outcome> reports_then_gives(JobProgress progress) {
  progress(0.25);
  progress(0.5, {{"stage", json::Value("mixing")}});
  co_return json::Value::Object{{"bars", json::Value(8)}};
}

// Fails with a kind of its own and without any progress, so tests can check that the kind reaches
// the waiter and that "failed" may follow "started" directly.
awaitable<Outcome> refuses(JobProgress) { co_return fail(ErrorKind::conflict, "no project open"); }

// Gives an error with a cause beneath it; told on one line it reads "cannot save: disk full", the
// outer context first.
awaitable<Outcome> fails_with_cause(JobProgress) {
  Outcome failed = fail("disk full");
  co_return std::move(failed).context("cannot save");
}

awaitable<Outcome> throws(JobProgress progress) {
  progress(0.1);
  throw std::runtime_error("boom");
  // Control does not get here, but a co_return in the body is what makes this function a
  // coroutine. Without it the exception would leave the call itself instead of coming out when the
  // job awaits the body.
  co_return json::Value::Object{};
}

// A job body and the full list of events it must publish, in order. The lists are compared whole,
// so a second end or a stray progress event fails the case.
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
    // The receiver has to exist before the job starts, or the "started" event could be missed.
    auto receiver = kernel::subscribe_events(f.kernel());
    auto job = run_job(f.shared_state(), "probe", c.body);
    // Joining succeeds in the failing cases too: a body's error or exception is told as an event
    // and does not become the task's own failure. It also has to come before the drain, which
    // stops at the first moment the queue is empty.
    ASSERT_TRUE(f.run([&] { return job.join(); }).ok());
    EXPECT_EQ(drain(receiver), c.events);
  }
}

// What the body captured is let go once the job has ended, so a busy flag
// kept there clears however the job ends.
TEST(RunJob, ReleasesTheBodyWhenItEnds) {
  testing::StateFixture f;
  auto held = std::make_shared<int>(0);
  // The pointer is captured only to be counted; the body does not use it. The body chosen is the
  // one that throws, the ending in which a release is most easily missed.
  JobBody body = [held](JobProgress progress) { return throws(std::move(progress)); };
  // Moved, not copied: a copy left in the test would hold the pointer as well, and the count could
  // not fall back to 1.
  auto job = run_job(f.shared_state(), "probe", std::move(body));
  ASSERT_TRUE(f.run([&] { return job.join(); }).ok());
  EXPECT_EQ(held.use_count(), 1);
}

// A subsystem's own events: what it tells, phase by phase, as text.
struct ToldPhases {
  // The callbacks run on the runtime's threads while the test reads from its own, so both sides
  // take this lock.
  std::mutex mutex;
  std::vector<std::string> told;

  void tell(std::string what) {
    std::lock_guard lock(mutex);
    told.push_back(std::move(what));
  }
  // Returns a copy made under the lock, so the caller can look through it while a job is still
  // telling.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return told;
  }
};

// Fills all four callbacks. Each holds the shared pointer by value, so the record stays alive as
// long as the job can still tell something.
JobEvents every_phase(const std::shared_ptr<ToldPhases>& phases) {
  JobEvents events;
  events.started = [phases] { phases->tell("started"); };
  events.progress = [phases](double fraction, json::Value::Object more) {
    // The fraction arrives apart from the other members and is put among them here, so a report of
    // 0.5 with a stage reads {"fraction":0.5,"stage":"mixing"}.
    more.emplace("fraction", json::Value(fraction));
    phases->tell("progress " + json::write_value_compact(json::Value(std::move(more))));
  };
  events.done = [phases](json::Value::Object outcome) {
    phases->tell("done " + json::write_value_compact(json::Value(std::move(outcome))));
  };
  events.failed = [phases](const Error& error) { phases->tell("failed " + error.one_line()); };
  return events;
}

// Leaves started, progress and done empty, so the job has to pass over an unfilled callback
// instead of calling it; calling an empty std::function would throw.
JobEvents only_failures(const std::shared_ptr<ToldPhases>& phases) {
  JobEvents events;
  events.failed = [phases](const Error& error) { phases->tell("failed " + error.one_line()); };
  return events;
}

// A job whose contract words its own events tells them, and only the
// phases it fills; the studio's events stay silent.
TEST(RunJob, TellsASubsystemsOwnEventsAndNothingElse) {
  struct OwnCase {
    const char* what;
    bool every;
    JobBody body;
    std::vector<std::string> told;
  };
  const OwnCase cases[] = {
      {"every phase, done", true, reports_then_gives,
       {"started", R"(progress {"fraction":0.25})",
        R"(progress {"fraction":0.5,"stage":"mixing"})", R"(done {"bars":8})"}},
      {"every phase, throws", true, throws,
       {"started", R"(progress {"fraction":0.1})", "failed probe failed: boom"}},
      {"failures only, done", false, reports_then_gives, {}},
      {"failures only, refused", false, refuses, {"failed no project open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StateFixture f;
    auto receiver = kernel::subscribe_events(f.kernel());
    auto phases = std::make_shared<ToldPhases>();
    // This form is given an executor and the callbacks, with no app state. The receiver is there
    // to show that the studio's channel stays empty even so.
    auto job = run_job(f.runtime().executor(), "probe",
                       c.every ? every_phase(phases) : only_failures(phases), c.body);
    ASSERT_TRUE(f.run([&] { return job.join(); }).ok());
    EXPECT_EQ(phases->taken(), c.told);
    EXPECT_EQ(drain(receiver), std::vector<std::string>{});
  }
}

// The outcome reaches the waiter and the callbacks alike. A refusal keeps the kind it was made
// with, here conflict, while an exception becomes an internal error with the job's name in front.
// The kind in the "done" case is not compared.
TEST(RunJobAndWait, GivesTheOutcomeItTold) {
  struct WaitCase {
    const char* what;
    JobBody body;
    std::string outcome;  // the members, or the error
    ErrorKind kind;       // the error's
  };
  const WaitCase cases[] = {
      {"done", reports_then_gives, R"({"bars":8})", ErrorKind::unspecified},
      {"refused keeps its kind", refuses, "no project open", ErrorKind::conflict},
      {"throws", throws, "probe failed: boom", ErrorKind::internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StateFixture f;
    auto phases = std::make_shared<ToldPhases>();
    // The runtime hands the job's outcome on as it is.
    const Result<json::Value::Object> outcome = f.run([&] {
      return run_job_and_wait(f.runtime().executor(), "probe", every_phase(phases), c.body);
    });
    if (outcome) {
      EXPECT_EQ(json::write_value_compact(json::Value(outcome.value())), c.outcome);
    } else {
      EXPECT_EQ(outcome.error().one_line(), c.outcome);
      EXPECT_EQ(outcome.error().kind, c.kind);
    }
    // The end was told before the waiter had it.
    EXPECT_EQ(phases->taken().back().substr(0, 4), outcome ? "done" : "fail");
  }
}

// A job that cannot end before the test opens the gate. The gate is taken by value, so the
// coroutine's frame owns its copy however long it is suspended.
awaitable<Outcome> waits_for_gate(std::shared_future<void> gate) {
  auto wait = [gate] {
    gate.wait();
    return 0;
  };
  // The wait blocks its thread, so it goes to the blocking pool. On the executor it would hold a
  // thread that the abort and the join in the test may need.
  auto waited = co_await async::spawn_blocking(std::move(wait));
  if (!waited) co_return std::move(waited).error();
  co_return json::Value::Object{{"made", json::Value(true)}};
}

// Stands for the request that waits on a job. It takes everything by value because the coroutine
// may still be suspended after its caller's variables have changed or gone, and it drops the
// outcome, since the test learns of the end through the events.
awaitable<void> wait_for_job(JobEvents events, JobBody body,
                             boost::asio::any_io_executor executor) {
  auto waiting = run_job_and_wait(std::move(executor), "probe", std::move(events), std::move(body));
  (void)co_await std::move(waiting);
}

// A request dropped while its job runs (the producer closed the page) does
// not stop the job: it still makes what it makes and tells its end.
TEST(RunJobAndWait, TheJobOutlivesAWaiterThatWasDropped) {
  testing::StateFixture f;
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::promise<void> started;
  std::promise<std::string> ended;
  JobEvents events;
  // The promises are captured by reference, so they must live until the job has told its end; the
  // test waits for that end before it leaves.
  events.started = [&started] { started.set_value(); };
  events.done = [&ended](json::Value::Object outcome) {
    ended.set_value(json::write_value_compact(json::Value(std::move(outcome))));
  };
  JobBody body = [gate](JobProgress) { return waits_for_gate(gate); };
  auto waiter = async::spawn_task(f.runtime().executor(),
                                  [&] { return wait_for_job(events, body, f.runtime().executor()); },
                                  "waiter");
  // The abort must wait for this. Sent earlier, it could stop the waiter before the job had begun,
  // and there would be no running job to outlive it.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  waiter.abort();
  // The waiter itself was stopped.
  EXPECT_FALSE(f.run([&] { return waiter.join(); }).ok());

  // The gate opens only after the waiter is known to be gone, so the "done" that follows can only
  // come from a job that went on without it.
  open_gate.set_value();
  auto told = ended.get_future();
  ASSERT_EQ(told.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(told.get(), R"({"made":true})");
}

// A route's blocking work as a job: its value or its error as the route
// gets it, a throw named after the job, and nothing told to the browsers.
TEST(RunBlockingJob, GivesTheWorksOutcomeAndTellsNothing) {
  // Blocking work with the text expected for its value or its error. The kind matters only in the
  // cases that fail.
  struct BlockingCase {
    const char* what;
    std::function<Result<int>()> work;
    std::string outcome;  // the value, or the error
    ErrorKind kind;
  };
  const BlockingCase cases[] = {
      {"a value", [] { return Result<int>(7); }, "7", ErrorKind::unspecified},
      {"a refusal keeps its kind",
       [] { return Result<int>(fail(ErrorKind::conflict, "no set is open")); }, "no set is open",
       ErrorKind::conflict},
      {"a throw", []() -> Result<int> { throw std::runtime_error("boom"); }, "set chunk failed: boom",
       ErrorKind::internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StateFixture f;
    auto receiver = kernel::subscribe_events(f.kernel());
    // Remembers the test's own thread, to be compared with the one the work records for itself.
    const std::thread::id waiter = std::this_thread::get_id();
    std::thread::id worker;
    // The reference to the local is good because f.run does not return before the job's outcome is
    // there, and by then the work has written to it.
    auto work = [&worker, run = c.work] {
      worker = std::this_thread::get_id();
      return run();
    };
    // The job's name is what an exception is reported under, which gives "set chunk failed: boom"
    // in the last case. A returned error keeps its own words.
    const Result<int> outcome =
        f.run([&] { return run_blocking_job(*f.shared_state(), "set chunk", work); });
    if (outcome) {
      EXPECT_EQ(std::to_string(outcome.value()), c.outcome);
    } else {
      EXPECT_EQ(outcome.error().one_line(), c.outcome);
      EXPECT_EQ(outcome.error().kind, c.kind);
    }
    // A default id stands for no thread, so this shows that the work ran at all; the next check
    // shows that it ran away from the thread that waits.
    EXPECT_NE(worker, std::thread::id{});
    EXPECT_NE(worker, waiter);
    EXPECT_EQ(drain(receiver), std::vector<std::string>{});
  }
}

// Holds the state by shared pointer because run_blocking_job takes a plain reference, and the
// state must not go away while this coroutine is suspended.
awaitable<void> wait_for_blocking_job(std::shared_ptr<AppState> state,
                                      std::function<Result<int>()> work) {
  auto waiting = run_blocking_job(*state, "peaks", std::move(work));
  (void)co_await std::move(waiting);
}

// A dropped request leaves its job running: the peaks cache still gets
// written after the producer has gone.
TEST(RunBlockingJob, TheWorkOutlivesAWaiterThatWasDropped) {
  testing::StateFixture f;
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::promise<void> started;
  std::promise<void> finished;
  // The work signals at both ends and blocks in between, so the test can drop the waiter at a
  // moment when the work is certainly running.
  std::function<Result<int>()> work = [gate, &started, &finished]() -> Result<int> {
    started.set_value();
    gate.wait();
    finished.set_value();
    return 1;
  };
  auto waiter = async::spawn_task(
      f.runtime().executor(), [&] { return wait_for_blocking_job(f.shared_state(), work); },
      "waiter");
  // As with the waiting job above, the abort is held back until the work has begun.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  waiter.abort();
  // The gate is still shut, so the waiter cannot have finished by itself: a failed join means that
  // the abort stopped it.
  EXPECT_FALSE(f.run([&] { return waiter.join(); }).ok());
  open_gate.set_value();
  // The second signal is set after the gate, so it arrives only if the work was left to run on
  // once its waiter had gone.
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace sorvani::server
