#include "server/state/jobs.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/async/blocking.h"
#include "base/async/heavy.h"
#include "server/state/helpers.h"

namespace sorvani::server {
namespace {

using boost::asio::awaitable;
using Outcome = Result<json::Value::Object>;
// Where a waiting caller finds the outcome once the job has ended.
using OutcomeSlot = std::shared_ptr<std::optional<Outcome>>;

std::string_view phase_name(JobPhase phase) {
  switch (phase) {
    case JobPhase::started: return "started";
    case JobPhase::progress: return "progress";
    case JobPhase::done: return "done";
    case JobPhase::failed: break;
  }
  return "failed";
}

// Runs the body; a throw is the job's failure like any other.
awaitable<Outcome> run_body(const JobBody& body, JobProgress progress, const std::string& name) {
  std::optional<Outcome> outcome;
  try {
    auto running = body(std::move(progress));
    outcome.emplace(co_await std::move(running));
  } catch (const std::exception& e) {
    outcome.emplace(fail(ErrorKind::internal, name + " failed: " + e.what()));
  } catch (...) {
    outcome.emplace(fail(ErrorKind::internal, name + " failed: unknown exception"));
  }
  co_return std::move(*outcome);
}

void tell_end(const JobEvents& events, Outcome outcome) {
  if (!outcome) {
    if (events.failed) events.failed(outcome.error());
    return;
  }
  if (events.done) events.done(std::move(outcome).value());
}

awaitable<void> job_course(std::shared_ptr<const JobEvents> events, std::string name,
                           JobBody body, OutcomeSlot slot) {
  if (events->started) events->started();
  JobProgress progress(events);
  Outcome outcome = co_await run_body(body, std::move(progress), name);
  if (slot) slot->emplace(outcome);
  tell_end(*events, std::move(outcome));
}

async::TaskHandle start_job(const boost::asio::any_io_executor& executor, std::string name,
                            JobEvents events, JobBody body, OutcomeSlot slot) {
  auto told = std::make_shared<const JobEvents>(std::move(events));
  std::string task_name = name;
  return async::spawn_task(
      executor,
      [told = std::move(told), name = std::move(name), body = std::move(body),
       slot = std::move(slot)]() mutable {
        return job_course(std::move(told), std::move(name), std::move(body), std::move(slot));
      },
      std::move(task_name));
}

// The body of a route's blocking job: the work keeps its own outcome, so
// the job tells nothing beyond whether it ran.
awaitable<Outcome> blocking_work_body(std::shared_ptr<async::detail::UniqueFunction<void()>> work,
                                      bool heavy) {
  auto job = [work] { (*work)(); };
  Status ran;
  if (heavy) {
    ran = co_await async::spawn_heavy(std::move(job));
  } else {
    ran = co_await async::spawn_blocking(std::move(job));
  }
  if (!ran) co_return std::move(ran).error();
  co_return json::Value::Object{};
}

}  // namespace

json::Value job_event(std::string_view kind, JobPhase phase, json::Value::Object members) {
  members.insert_or_assign("state", json::Value(phase_name(phase)));
  return studio_event(kind, std::move(members));
}

JobEvents studio_job_events(std::shared_ptr<const AppState> state, std::string kind) {
  JobEvents events;
  events.started = [state, kind] { broadcast_event(*state, job_event(kind, JobPhase::started)); };
  events.progress = [state, kind](double fraction, json::Value::Object more) {
    more.insert_or_assign("fraction", json::Value(fraction));
    broadcast_event(*state, job_event(kind, JobPhase::progress, std::move(more)));
  };
  events.done = [state, kind](json::Value::Object outcome) {
    broadcast_event(*state, job_event(kind, JobPhase::done, std::move(outcome)));
  };
  events.failed = [state, kind](const Error& error) {
    json::Value::Object members;
    members.emplace("error", json::Value(error.one_line()));
    broadcast_event(*state, job_event(kind, JobPhase::failed, std::move(members)));
  };
  return events;
}

void JobProgress::operator()(double fraction, json::Value::Object more) const {
  if (events_->progress) events_->progress(fraction, std::move(more));
}

async::TaskHandle run_job(const boost::asio::any_io_executor& executor, std::string name,
                          JobEvents events, JobBody body) {
  return start_job(executor, std::move(name), std::move(events), std::move(body), nullptr);
}

async::TaskHandle run_job(std::shared_ptr<AppState> state, std::string kind, JobBody body) {
  boost::asio::any_io_executor executor = executor_of(*state);
  JobEvents events = studio_job_events(std::move(state), kind);
  return start_job(executor, std::move(kind), std::move(events), std::move(body), nullptr);
}

awaitable<Outcome> run_job_and_wait(boost::asio::any_io_executor executor, std::string name,
                                    JobEvents events, JobBody body) {
  auto slot = std::make_shared<std::optional<Outcome>>();
  const std::string told = name;
  async::TaskHandle job =
      start_job(executor, std::move(name), std::move(events), std::move(body), slot);
  Status ended = co_await job.join();
  if (*slot) co_return std::move(**slot);
  // The task was stopped before its end (the runtime shutting down).
  if (!ended) co_return std::move(ended).error();
  co_return fail(ErrorKind::internal, told + " ended without an outcome");
}

namespace detail {

awaitable<Status> run_blocking_work(boost::asio::any_io_executor executor, std::string name,
                                    async::detail::UniqueFunction<void()> work, bool heavy) {
  auto shared = std::make_shared<async::detail::UniqueFunction<void()>>(std::move(work));
  JobBody body = [shared, heavy](JobProgress) { return blocking_work_body(shared, heavy); };
  auto waiting = run_job_and_wait(std::move(executor), std::move(name), JobEvents{},
                                  std::move(body));
  Result<json::Value::Object> ended = co_await std::move(waiting);
  if (!ended) co_return std::move(ended).error();
  co_return Status{};
}

}  // namespace detail

}  // namespace sorvani::server
