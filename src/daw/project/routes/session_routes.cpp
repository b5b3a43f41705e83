/*
 * Connects the session and project-open HTTP routes to the session store. Each handler is a
 * coroutine that awaits the store and turns its outcome into a reply: refusals become error
 * replies, successes either a plain acknowledgement or the session as JSON. Opening a project
 * first loads it on a blocking worker, and the store is touched only once that load has succeeded.
 */
#include "daw/project/routes/session_routes.h"

#include <utility>

#include "records/session.h"
#include "server/state/project_open.h"
#include "server/state/helpers.h"
#include "base/async/blocking.h"
#include "daw/project/patch.h"
#include "daw/project/service.h"
#include "daw/project/session_file.h"
#include "daw/project/session_store.h"
#include "daw/project/stored.h"
#include "records/project_bodies.h"
#include "studio/home/home.h"

namespace sorvani::project {
namespace {

using boost::asio::awaitable;
using server::AppState;
using server::json_error;
using server::store_refusal_reply;

http::Response ok_reply() { return http::json_reply("{\"ok\":true}"); }

awaitable<http::Response> session_get(std::shared_ptr<AppState> state) {
  // The read guard lives until the handler returns, so the session cannot change while it is being
  // written out as JSON.
  auto project = co_await state->project->read();
  if (!project->has_value()) co_return json_error(409, kNoProjectOpen);
  co_return session_json_response(*(*project)->session);
}

awaitable<http::Response> session_put(std::shared_ptr<AppState> state, Session session) {
  Stored stored = co_await state->project->replace(std::move(session));
  if (!stored.ok()) co_return store_refusal_reply(*stored.failure);
  co_return ok_reply();
}

awaitable<http::Response> session_patch(std::shared_ptr<AppState> state, PatchRequest request) {
  // Every copy of the std::function shares this one list, and the list lives as long as the last
  // copy, however long the store holds the change.
  auto ops = std::make_shared<std::vector<PatchOp>>(std::move(request.ops));
  SessionChange change = [ops](Session& session) { return apply_patch(session, *ops); };
  Stored stored = co_await state->project->update(std::move(change));
  if (!stored.ok()) co_return store_refusal_reply(*stored.failure);
  // Replies with the session as stored, so the client sees values the patch adjusted, such as a
  // clamped gain.
  co_return session_json_response(*stored.session);
}

// A load that fails returns before the store is reached, leaving the previously open project in
// place.
awaitable<http::Response> project_open(std::shared_ptr<AppState> state, OpenRequest request) {
  // A named job: g++ 12 mishandles a capturing temporary inside co_await.
  auto job = [folder = state->projects_dir, name = request.name] { return load_listed_project(folder, name); };
  // Two layers of result: the outer says whether the job ran at all (500 if not), the inner
  // whether the project loaded.
  Result<Result<Project>> loaded = co_await async::spawn_blocking(std::move(job));
  if (!loaded) co_return json_error(500, loaded.error().message);
  // 404 is for a name that is not listed; other load failures, such as a session that does not
  // read, answer 422.
  if (!*loaded) {
    co_return json_error(loaded->error().kind == ErrorKind::not_found ? 404 : 422, loaded->error().message);
  }
  remember_open_project(home::last_project_path(state->home), request.name);
  co_await state->project->open(std::move(*loaded).value());
  // Comes after the store's open, so the project it prepares is already the current one.
  co_await server::prepare_open_project(state);
  co_return ok_reply();
}

}  // namespace

http::Response session_json_response(const Session& session) {
  return http::json_reply(write_json_reply(session));
}

namespace {

// Each endpoint captures its own shared pointer, which keeps the application state alive as long
// as the router holds the route.
void add_session_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.get("/api/app/session",
             http::Endpoint([state](http::Request&) { return session_get(state); }));
  router.put("/api/app/session",
             http::json_endpoint<Session>(read_session_body, [state](http::Request&, Session s) {
               return session_put(state, std::move(s));
             }));
  router.post("/api/app/session/patch",
              http::json_endpoint<PatchRequest>(
                  read_patch_request_body, [state](http::Request&, PatchRequest request) {
                    return session_patch(state, std::move(request));
                  }));
}

}  // namespace

void add_project_routes(http::Router& router, std::shared_ptr<AppState> state) {
  add_session_routes(router, state);
  router.post("/api/app/projects/open",
              http::json_endpoint<OpenRequest>(
                  read_open_request_body, [state](http::Request&, OpenRequest request) {
                    return project_open(state, std::move(request));
                  }));
}

}  // namespace sorvani::project
