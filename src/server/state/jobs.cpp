#include "server/state/jobs.h"

#include <exception>
#include <optional>
#include <utility>

#include "server/state/helpers.h"

namespace sorvani::server {
namespace {

using boost::asio::awaitable;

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
awaitable<Result<json::Value::Object>> run_body(const JobBody& body, JobProgress progress,
                                                const std::string& kind) {
  std::optional<Result<json::Value::Object>> outcome;
  try {
    auto running = body(std::move(progress));
    outcome.emplace(co_await std::move(running));
  } catch (const std::exception& e) {
    outcome.emplace(fail(ErrorKind::internal, kind + " failed: " + e.what()));
  } catch (...) {
    outcome.emplace(fail(ErrorKind::internal, kind + " failed: unknown exception"));
  }
  co_return std::move(*outcome);
}

awaitable<void> job_course(std::shared_ptr<AppState> state, std::string kind, JobBody body) {
  broadcast_event(*state, job_event(kind, JobPhase::started));
  JobProgress progress(state, kind);
  Result<json::Value::Object> outcome = co_await run_body(body, std::move(progress), kind);
  if (!outcome) {
    json::Value::Object members;
    members.emplace("error", json::Value(outcome.error().one_line()));
    broadcast_event(*state, job_event(kind, JobPhase::failed, std::move(members)));
    co_return;
  }
  broadcast_event(*state, job_event(kind, JobPhase::done, std::move(outcome).value()));
}

}  // namespace

json::Value job_event(std::string_view kind, JobPhase phase, json::Value::Object members) {
  members.insert_or_assign("state", json::Value(phase_name(phase)));
  return studio_event(kind, std::move(members));
}

void JobProgress::operator()(double fraction, json::Value::Object more) const {
  more.insert_or_assign("fraction", json::Value(fraction));
  broadcast_event(*state_, job_event(kind_, JobPhase::progress, std::move(more)));
}

async::TaskHandle run_job(std::shared_ptr<AppState> state, std::string kind, JobBody body) {
  const AppState& s = *state;
  std::string name = kind;
  return spawn_studio_task(s, std::move(name),
                           [state = std::move(state), kind = std::move(kind),
                            body = std::move(body)]() mutable {
                             return job_course(std::move(state), std::move(kind), std::move(body));
                           });
}

}  // namespace sorvani::server
