#include "lunvik/live/routes/live_routes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/json/value.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "lunvik/live/last_set.h"
#include "lunvik/live/live_sessions.h"
#include "lunvik/live/routes/prompt_route.h"
#include "lunvik/live/set_busy.h"
#include "lunvik/live/set_snapshot.h"
#include "lunvik/live/service.h"
#include "lunvik/live/set_store.h"
#include "records/live_bodies.h"
#include "records/project_bodies.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::live {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using server::AppState;
using State = std::shared_ptr<AppState>;

constexpr std::string_view kNoSetForRoute = "no set is open";
constexpr std::string_view kLiveSetRunning = "a live set is running: end it before opening another set";
constexpr std::string_view kSourceWhileFollowing = "this set follows its master: propose changes instead";
constexpr std::string_view kSourceWhileHosting =
    "the set is live: propose changes instead (they are judged against the set as it plays)";

SetStore& set_store(const AppState& state) { return state.subsystems.get<SetStore>(); }

awaitable<std::optional<LiveRole>> live_role(const State& state) {
  std::shared_ptr<LiveSessions> sessions = state->subsystems.share<LiveSessions>();
  co_return co_await sessions->running();
}

awaitable<bool> set_is_open(const State& state) {
  SetReadGuard open = co_await set_store(*state).read();
  co_return open->has_value();
}

// Remembers the set opened last; a failure only costs the reopening after
// a restart, so it is logged and not answered.
void remember_opened(const AppState& state, const std::string& folder_name) {
  Status remembered = remember_last_set(set_store(state).sets_folder(), folder_name);
  if (!remembered) {
    log::get("sorvani")->warn("could not remember the open set: {}", remembered.error().one_line());
  }
}

awaitable<Response> opened_reply(State state, const std::string& folder_name) {
  remember_opened(*state, folder_name);
  server::broadcast_event(*state, server::studio_event("set"));
  co_return co_await set_snapshot_reply(std::move(state));
}

awaitable<Response> handle_snapshot(State state, Request&) {
  co_return co_await set_snapshot_reply(std::move(state));
}

awaitable<Response> handle_sets(State state, Request&) {
  co_await restore_last_set(state);
  json::Value open;
  {
    SetReadGuard slot = co_await set_store(*state).read();
    if (slot->has_value()) open = json::Value((*slot)->name);
  }
  auto list = [folder = set_store(*state).sets_folder()] { return list_sets(folder); };
  Result<std::vector<std::string>> names = co_await async::spawn_blocking(std::move(list));
  json::Value::Array sets;
  if (names) {
    for (std::string& name : *names) sets.emplace_back(std::move(name));
  }
  json::Value::Object reply;
  reply.emplace("open", std::move(open));
  reply.emplace("sets", json::Value(std::move(sets)));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

awaitable<Response> handle_create(State state, Request&, OpenRequest body) {
  if (co_await live_role(state)) co_return server::json_error(409, kLiveSetRunning);
  Result<SetFile> created = co_await create_named_set(set_store(*state), std::move(body.name));
  if (!created) co_return http::error_reply(created.error());
  co_return co_await opened_reply(std::move(state), created->name);
}

awaitable<Response> handle_open(State state, Request&, OpenRequest body) {
  if (co_await live_role(state)) co_return server::json_error(409, kLiveSetRunning);
  Result<SetFile> opened = co_await open_listed_set(set_store(*state), body.name);
  if (!opened) co_return http::error_reply(opened.error());
  co_return co_await opened_reply(std::move(state), body.name);
}

awaitable<Response> handle_source(State state, Request&, SourceBody body) {
  co_await restore_last_set(state);
  if (std::optional<LiveRole> role = co_await live_role(state)) {
    co_return server::json_error(409, *role == LiveRole::follows ? kSourceWhileFollowing
                                                                 : kSourceWhileHosting);
  }
  if (!co_await set_is_open(state)) co_return server::json_error(409, kNoSetForRoute);
  // The store writes one set.mix at a time, by temporary file and rename.
  Status written = co_await set_store(*state).write_mix(std::move(body.source));
  if (!written) co_return http::error_reply(written.error());
  server::broadcast_event(*state, server::studio_event("set"));
  co_return co_await set_snapshot_reply(std::move(state));
}

awaitable<Response> handle_check(State state, Request&, SourceBody body) {
  co_await restore_last_set(state);
  SetReadGuard open = co_await set_store(*state).read();
  if (!open->has_value()) co_return server::json_error(409, kNoSetForRoute);
  // The job holds its own copy of the set (the audio cache is shared, not
  // copied): a request dropped mid-check releases the guard at once, while
  // the check runs on to its end.
  auto check = [set = **open, source = std::move(body.source)] {
    return json::write_value_compact(check_reply_value(check_set_folder(set, source)));
  };
  Result<std::string> reply = co_await async::spawn_blocking(std::move(check));
  if (!reply) co_return http::error_reply(reply.error());
  co_return http::json_reply(std::move(reply).value());
}

template <class Fn>
http::Endpoint live_endpoint(State state, Fn fn) {
  return http::Endpoint(
      [state = std::move(state), fn](Request& request) { return fn(state, request); });
}

template <class T, class Reader, class Fn>
http::Endpoint live_body_endpoint(State state, Reader reader, Fn fn) {
  return http::json_endpoint<T>(reader, [state = std::move(state), fn](Request& request, T body) {
    return fn(state, request, std::move(body));
  });
}

}  // namespace

awaitable<void> restore_last_set(State state) { co_await restore_last_set(set_store(*state)); }

awaitable<Response> set_snapshot_reply(State state) {
  co_await restore_last_set(state);
  SetReadGuard open = co_await set_store(*state).read();
  if (!open->has_value()) co_return server::json_error(409, kNoSetOpen);
  // A copy, as for the check: the job may outlive a dropped request.
  auto build = [set = **open] { return json::write_value_compact(set_snapshot(set)); };
  Result<std::string> reply = co_await async::spawn_blocking(std::move(build));
  if (!reply) co_return http::error_reply(reply.error());
  co_return http::json_reply(std::move(reply).value());
}

async::TaskHandle start_restoring_last_set(State state) {
  const AppState& s = *state;
  return server::spawn_studio_task(s, "restore last set",
                                   [state = std::move(state)] { return restore_last_set(state); });
}

void add_live_routes(http::Router& router, State state) {
  router.get("/api/app/set", live_endpoint(state, handle_snapshot));
  router.get("/api/app/sets", live_endpoint(state, handle_sets));
  router.post("/api/app/sets",
              live_body_endpoint<OpenRequest>(state, read_open_request_body, handle_create));
  router.post("/api/app/set/open",
              live_body_endpoint<OpenRequest>(state, read_open_request_body, handle_open));
  router.put("/api/app/set/source",
             live_body_endpoint<SourceBody>(state, read_source_body, handle_source));
  router.post("/api/app/set/check",
              live_body_endpoint<SourceBody>(state, read_source_body, handle_check));
  register_prompt_route(router, state);
}

}  // namespace sorvani::live
