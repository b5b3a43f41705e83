#include "studio/tags/routes/tags_routes.h"

#include <chrono>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/json/value.h"
#include "daw/project/session_change.h"
#include "daw/project/session_store.h"
#include "records/tag_bodies.h"
#include "server/state/executor.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"
#include "server/state/snapshot.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/tags_state.h"

namespace sorvani::tags {
namespace {

using boost::asio::awaitable;
using server::AppState;

constexpr std::chrono::seconds kRefreshDelay{2};

// What "built" and the build reply carry: the graph's note (null when it
// has none) and its figures.
json::Value::Object built_members(const Graph& graph) {
  json::Value::Object members;
  members.emplace("note", graph.note ? json::Value(*graph.note) : json::Value(nullptr));
  members.emplace("stats", to_json_value(graph.stats));
  return members;
}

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
    return tag_build_job(open.dir, open.session, options);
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

awaitable<std::optional<server::Path>> open_project_dir(AppState& state) {
  auto open = co_await state.project->read();
  if (!open->has_value()) co_return std::nullopt;
  co_return (*open)->dir;
}

awaitable<http::Response> handle_read(std::shared_ptr<AppState> state) {
  std::optional<server::Path> dir = co_await open_project_dir(*state);
  if (!dir) co_return server::json_error(409, project::kNoProjectOpen);
  auto load = [dir = *dir] { return load_tag_graph(dir); };
  Result<std::optional<Graph>> graph = co_await async::spawn_blocking(std::move(load));
  if (!graph) co_return http::error_reply(graph.error());
  if (!*graph) co_return server::json_error(404, kNoTagsYet);
  co_return http::json_reply(write_json_reply(**graph));
}

awaitable<http::Response> handle_build(std::shared_ptr<AppState> state) {
  Result<BuildOutcome> built = co_await refresh_tags_task(state);
  if (!built) co_return http::error_reply(built.error());
  json::Value::Object reply = built_members(built->graph);
  if (built->save_error) {
    // The figures still come back, but the answer is no success: the
    // graph the browser would load is not this one.
    reply.emplace("error", json::Value(*built->save_error));
    co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))), 500);
  }
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

awaitable<http::Response> handle_resolve(std::shared_ptr<AppState> state, ResolveRequest request) {
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return server::json_error(409, project::kNoProjectOpen);
  auto job = [open = std::move(*open), request = std::move(request)] {
    return resolve_words(open.dir, open.session, request);
  };
  Result<ResolveAnswer> answer = co_await async::spawn_blocking(std::move(job));
  if (!answer) co_return http::error_reply(answer.error());
  if (answer->deposited) schedule_tag_refresh(state);
  co_return http::json_reply(json::write_value_compact(answer->reply));
}

awaitable<http::Response> handle_deposit(std::shared_ptr<AppState> state, DepositRequest request) {
  std::optional<server::Path> dir = co_await open_project_dir(*state);
  if (!dir) co_return server::json_error(409, project::kNoProjectOpen);
  auto job = [dir = *dir, request = std::move(request)] { return deposit_words(dir, request); };
  Result<Deposit> deposit = co_await async::spawn_blocking(std::move(job));
  if (!deposit) co_return http::error_reply(deposit.error());
  schedule_tag_refresh(state);
  co_return http::json_reply(write_json_compact(*deposit));
}

template <class T, class Reader, class Fn>
http::Endpoint tags_body_endpoint(std::shared_ptr<AppState> state, Reader reader, Fn fn) {
  return http::json_endpoint<T>(reader, [state = std::move(state), fn](http::Request&, T body) {
    return fn(state, std::move(body));
  });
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

void add_tags_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.get("/api/app/tags", server::with_state(state, [](std::shared_ptr<AppState> s, http::Request&) {
               return handle_read(std::move(s));
             }));
  router.post("/api/app/tags/build",
              server::with_state(state, [](std::shared_ptr<AppState> s, http::Request&) {
                return handle_build(std::move(s));
              }));
  router.post("/api/app/tags/resolve",
              tags_body_endpoint<ResolveRequest>(state, read_resolve_request_body, handle_resolve));
  router.post("/api/app/tags/deposit",
              tags_body_endpoint<DepositRequest>(state, read_deposit_request_body, handle_deposit));
}

}  // namespace sorvani::tags
