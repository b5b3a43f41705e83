#include "studio/tags/routes/tags_routes.h"

#include <utility>

#include "base/async/blocking.h"
#include "base/json/value.h"
#include "daw/arrange/service.h"
#include "daw/project/session_change.h"
#include "daw/project/session_store.h"
#include "records/tag_bodies.h"
#include "server/state/helpers.h"
#include "server/state/snapshot.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/routes/refresh.h"
#include "studio/tags/tags_state.h"

namespace sorvani::tags {
namespace {

using boost::asio::awaitable;
using server::AppState;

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
    return resolve_words(open.dir, *open.session, request);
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

void on_project_open(const std::shared_ptr<AppState>& state, const project::Project& opened) {
  if (arrange::arrangement_due(*opened.session)) return;
  if (!load_tag_graph(opened.dir).has_value()) spawn_tag_refresh(state);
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
