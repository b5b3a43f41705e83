#pragma once
// The one runner of a subsystem's long work. A job runs detached on an
// executor (the studio's, for the studio's jobs) and holds what it needs;
// the runner tells how it goes. The studio's jobs tell the browsers, as
// studio events of the job's kind:
//
//   {"kind": <kind>, "state": "started"}
//   {"kind": <kind>, "state": "progress", "fraction": f, ...what the job adds}
//   {"kind": <kind>, "state": "done", ...what the job gave back}
//   {"kind": <kind>, "state": "failed", "error": <the error in one line>}
//
// A subsystem whose events its contract words otherwise (the kernel's
// observation of a render, the import answered in its reply) tells its own
// through `JobEvents`. Exactly one end follows the start, also when the job
// throws. Only files that start jobs include this header (it names
// coroutines).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/job_result.h"
#include "base/async/task.h"
#include "base/async/unique_function.h"
#include "base/error/error.h"
#include "base/json/value.h"
#include "server/state/app_state.h"
#include "server/state/executor.h"

namespace sorvani::server {

enum class JobPhase { started, progress, done, failed };

// {"kind": kind, "state": <phase>} with the other members given.
json::Value job_event(std::string_view kind, JobPhase phase, json::Value::Object members = {});

// What a job tells as it goes, phase by phase; a phase left empty tells
// nothing. Called from the job's executor, `progress` from any thread.
struct JobEvents {
  std::function<void()> started;
  std::function<void(double fraction, json::Value::Object more)> progress;
  std::function<void(json::Value::Object outcome)> done;
  std::function<void(const Error& error)> failed;
};

// The studio events of `kind` shown at the top, to every browser.
JobEvents studio_job_events(std::shared_ptr<const AppState> state, std::string kind);

// Handed to the job: reports how far it has come. Safe from any thread, so
// work on the blocking pool calls it as it goes.
class JobProgress {
 public:
  explicit JobProgress(std::shared_ptr<const JobEvents> events) : events_(std::move(events)) {}

  // Tells {"fraction": fraction, ...more} as the job's progress.
  void operator()(double fraction, json::Value::Object more = {}) const;

 private:
  std::shared_ptr<const JobEvents> events_;
};

// What the job does: its outcome's members go into the "done" event, its
// error into the "failed" one.
using JobBody =
    std::function<boost::asio::awaitable<Result<json::Value::Object>>(JobProgress progress)>;

// Starts `body` (a callable returning awaitable<void>) as a detached task on
// the studio's executor, with no events: for work that is no job of a
// subsystem (the quit, a warm-up). The callable should capture the state
// handle it needs; it lives as long as the task.
template <class F>
async::TaskHandle spawn_studio_task(const AppState& state, std::string name, F body) {
  return async::spawn_task(executor_of(state), std::move(body), std::move(name));
}

// Starts the job on `executor`; nobody needs to keep the handle. The body,
// with what it captured, lives until the end has been told. A throw is the
// failure "<name> failed: <what>".
async::TaskHandle run_job(const boost::asio::any_io_executor& executor, std::string name,
                          JobEvents events, JobBody body);

// The studio's job: on the studio's executor, telling the studio events of
// `kind`.
async::TaskHandle run_job(std::shared_ptr<AppState> state, std::string kind, JobBody body);

// For a route that answers with the job's outcome: starts the job as
// run_job does and waits for its end. The job is not the request's: when
// the waiting request is dropped, the job still runs to its end and tells
// it.
boost::asio::awaitable<Result<json::Value::Object>> run_job_and_wait(
    boost::asio::any_io_executor executor, std::string name, JobEvents events, JobBody body);

namespace detail {

// Runs `work` on the blocking pool (or the heavy lane) as a job of the
// runner, telling nothing, and waits for the job's end: the error when the
// job could not run (the heavy lane's line full) or was stopped before it
// ended.
boost::asio::awaitable<Status> run_blocking_work(boost::asio::any_io_executor executor,
                                                 std::string name,
                                                 async::detail::UniqueFunction<void()> work,
                                                 bool heavy = false);

template <class R>
boost::asio::awaitable<R> blocking_job_outcome(boost::asio::awaitable<Status> running,
                                               std::shared_ptr<std::optional<R>> outcome,
                                               std::string name) {
  Status ended = co_await std::move(running);
  if (*outcome) co_return std::move(**outcome);
  if (!ended) co_return std::move(ended).error();
  co_return fail(ErrorKind::internal, name + " ended without an outcome");
}

}  // namespace detail

// A route's blocking work (decoding, measuring, rendering) as a job of the
// runner: `fn` owns its inputs by value and runs on the blocking pool; the
// route awaits its outcome (a Result<T> stays one, a T is wrapped). The job
// is the studio's, not the request's: a dropped request leaves it to run to
// its end. A throw, or a job stopped before its end, is the internal error
// "<name> failed: ...", which the route turns into its reply.
template <class F>
boost::asio::awaitable<async::JobResult<std::invoke_result_t<F&>>> run_blocking_job(
    const AppState& state, std::string name, F fn, bool heavy = false) {
  using Outcome = async::JobResult<std::invoke_result_t<F&>>;
  auto outcome = std::make_shared<std::optional<Outcome>>();
  async::detail::UniqueFunction<void()> work = [outcome, fn = std::move(fn), name]() mutable {
    outcome->emplace(async::run_catching(fn, name));
  };
  auto running = detail::run_blocking_work(executor_of(state), name, std::move(work), heavy);
  return detail::blocking_job_outcome<Outcome>(std::move(running), std::move(outcome),
                                               std::move(name));
}

// The same for heavy work from outside (an analysis, a match) on the heavy
// lane: when its line is full the outcome is the busy error (answered 503)
// and `fn` never runs.
template <class F>
boost::asio::awaitable<async::JobResult<std::invoke_result_t<F&>>> run_heavy_job(
    const AppState& state, std::string name, F fn) {
  return run_blocking_job(state, std::move(name), std::move(fn), true);
}

}  // namespace sorvani::server
