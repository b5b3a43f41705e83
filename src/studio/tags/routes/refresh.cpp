// The tag refresh (refresh_open_project_tags) at once or two seconds after
// a burst, and the job runner it runs its build under, with the tags' own
// events.
#include <chrono>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json/value.h"
#include "daw/project/session_store.h"
#include "server/state/executor.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"
#include "studio/tags/routes/refresh.h"
#include "studio/tags/routes/tags_routes.h"
#include "studio/tags/tags_state.h"

namespace sorvani::tags {
namespace {

using boost::asio::awaitable;
using server::AppState;

constexpr std::chrono::seconds kRefreshDelay{2};

server::JobEvents tag_refresh_events(std::shared_ptr<const AppState> state) {
  server::JobEvents events;
  events.started = [state] {
    json::Value::Object members;
    members.emplace("state", json::Value("building"));
    server::broadcast_event(*state, server::studio_event("tags", std::move(members)));
  };
  events.done = [state](json::Value::Object outcome) {
    outcome.emplace("state", json::Value("built"));
    server::broadcast_event(*state, server::studio_event("tags", std::move(outcome)));
  };
  events.failed = [state](const Error& error) {
    json::Value::Object members;
    members.emplace("error", json::Value(error.one_line()));
    members.emplace("state", json::Value("failed"));
    server::broadcast_event(*state, server::studio_event("tags", std::move(members)));
  };
  return events;
}

// The build under the job runner, with the tags' events; a studio that
// has ended runs nothing more.
awaitable<Result<json::Value::Object>> run_tag_build(std::weak_ptr<AppState> studio, TagBuildBody build) {
  std::shared_ptr<AppState> state = studio.lock();
  if (!state) co_return fail(ErrorKind::internal, "the studio has ended");
  server::JobBody body = [build = std::move(build)](server::JobProgress) { return build(); };
  server::JobEvents events = tag_refresh_events(state);
  auto run = server::run_job_and_wait(server::executor_of(*state), "tags", std::move(events),
                                      std::move(body));
  co_return co_await std::move(run);
}

awaitable<void> delayed_tag_refresh(std::shared_ptr<AppState> state) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kRefreshDelay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  state->subsystems.get<TagsState>().refresh_scheduled.exchange(false);
  Result<BuildOutcome> ignored = co_await refresh_tags_task(state);
  (void)ignored;
}

awaitable<void> tag_refresh_course(std::shared_ptr<AppState> state) {
  Result<BuildOutcome> ignored = co_await refresh_tags_task(state);
  (void)ignored;
}

}  // namespace

awaitable<Result<BuildOutcome>> refresh_tags_task(std::shared_ptr<AppState> state) {
  co_return co_await refresh_open_project_tags(*state->project, state->subsystems.get<TagsState>(),
                                               tag_build_runner(state));
}

TagBuildRunner tag_build_runner(const std::shared_ptr<AppState>& state) {
  // Weak: the state holds the runner.
  return [studio = std::weak_ptr<AppState>(state)](TagBuildBody build) {
    return run_tag_build(studio, std::move(build));
  };
}

void spawn_tag_refresh(std::shared_ptr<AppState> state) {
  const AppState& s = *state;
  server::spawn_studio_task(s, "tags refresh", [state = std::move(state)] {
    return tag_refresh_course(state);
  });
}

void schedule_tag_refresh(std::shared_ptr<AppState> state) {
  if (state->subsystems.get<TagsState>().refresh_scheduled.exchange(true)) return;
  const AppState& s = *state;
  server::spawn_studio_task(s, "tags refresh", [state = std::move(state)] {
    return delayed_tag_refresh(state);
  });
}

}  // namespace sorvani::tags
