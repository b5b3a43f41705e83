// The tag refresh: the build job on the blocking pool, through the job
// runner with the tags' own events, at once or two seconds after a burst.
#include <chrono>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/json/value.h"
#include "daw/project/session_change.h"
#include "server/state/executor.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"
#include "server/state/snapshot.h"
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

awaitable<Result<json::Value::Object>> tag_build_body(server::ProjectSnapshot open,
                                                      BuildOptions options,
                                                      std::shared_ptr<std::optional<BuildOutcome>> slot) {
  auto job = [open = std::move(open), options = std::move(options)] {
    return tag_build_job(open.dir, *open.session, options);
  };
  Result<BuildOutcome> built = co_await async::spawn_blocking(std::move(job));
  if (!built) co_return std::move(built).error();
  json::Value::Object members = built_members(built->graph);
  *slot = std::move(built).value();
  co_return members;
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
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return fail(ErrorKind::conflict, std::string(project::kNoProjectOpen));
  BuildOptions options = state->subsystems.get<TagsState>().build;
  auto slot = std::make_shared<std::optional<BuildOutcome>>();
  server::JobBody body = [open = std::move(*open), options = std::move(options),
                          slot](server::JobProgress) {
    return tag_build_body(open, options, slot);
  };
  server::JobEvents events = tag_refresh_events(state);
  auto run = server::run_job_and_wait(server::executor_of(*state), "tags", std::move(events),
                                      std::move(body));
  Result<json::Value::Object> outcome = co_await std::move(run);
  if (!outcome) co_return std::move(outcome).error();
  if (!*slot) co_return fail(ErrorKind::internal, "the tag build ended without a graph");
  co_return std::move(**slot);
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
