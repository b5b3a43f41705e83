#include "app/session_routes/session_routes.h"

#include <algorithm>
#include <utility>

#include "app/state/helpers.h"
#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "daw/project/folders.h"
#include "daw/project/patch.h"
#include "daw/project/session_file.h"
#include "daw/project/validate.h"
#include "records/project_bodies.h"
#include "studio/home/home.h"

namespace sorvani::app {
namespace {

using boost::asio::awaitable;

http::Response ok_reply() { return http::json_reply("{\"ok\":true}"); }

// Saves `session` into the open project and, only when that worked, makes
// it the open session and tells the browsers. The caller holds the write
// lock, so no reader sees the slot between the save and the swap, and a
// browser that reloads on the event waits for the lock. The save is made
// right here, inside the lock: a save left running after its request was
// dropped could otherwise leave the file ahead of the memory.
Status store_session(AppState& state, Project& open, Session session) {
  if (Status saved = project::save_session(open.dir, session); !saved) return saved;
  open.session = std::move(session);
  broadcast_event(state, studio_event("session"));
  return ok_status();
}

awaitable<http::Response> session_get(std::shared_ptr<AppState> state) {
  auto project = co_await state->project.read();
  if (!project->has_value()) co_return json_error(409, kNoProjectOpen);
  co_return session_json_response((*project)->session);
}

awaitable<http::Response> session_put(std::shared_ptr<AppState> state, Session session) {
  auto project = co_await state->project.write();
  if (!project->has_value()) co_return json_error(409, kNoProjectOpen);
  if (Status valid = project::validate_session(session); !valid) {
    co_return json_error(422, valid.error().message);
  }
  if (Status stored = store_session(*state, **project, std::move(session)); !stored) {
    co_return json_error(500, stored.error().message);
  }
  co_return ok_reply();
}

awaitable<http::Response> session_patch(std::shared_ptr<AppState> state, PatchRequest request) {
  auto project = co_await state->project.write();
  if (!project->has_value()) co_return json_error(409, kNoProjectOpen);
  // One copy per request; the operations change it in place.
  Session patched = (*project)->session;
  if (Status applied = project::apply_patch(patched, request.ops); !applied) {
    co_return json_error(422, applied.error().message);
  }
  if (Status stored = store_session(*state, **project, std::move(patched)); !stored) {
    co_return json_error(500, stored.error().message);
  }
  co_return session_json_response((*project)->session);
}

std::vector<std::string> listed_projects(const fs::Path& projects_dir) {
  auto listing = fs::list_folder(projects_dir);
  if (!listing) return {};
  auto names = project::list_project_names(*listing);
  std::sort(names.begin(), names.end());
  return names;
}

awaitable<http::Response> project_open(std::shared_ptr<AppState> state, OpenRequest request) {
  // Only a listed folder name is taken, so a name holding "/" or ".."
  // never reaches the file system.
  const auto names = listed_projects(state->projects_dir);
  if (std::find(names.begin(), names.end(), request.name) == names.end()) {
    co_return json_error(404, "no project " + request.name);
  }
  const fs::Path dir = state->projects_dir / request.name;
  // A named job: g++ 12 mishandles a capturing temporary inside co_await.
  auto job = [dir] { return project::load_checked_session(dir); };
  auto loaded = co_await async::spawn_blocking(std::move(job));
  if (!loaded) co_return json_error(422, loaded.error().message);

  // Remembered for the next start; a failure to remember is not the
  // open's failure, and the state folder is the start-up's to create.
  (void)fs::write_file_atomic(studio::last_project_path(state->home), request.name);

  {
    auto project = co_await state->project.write();
    *project = Project{request.name, dir, std::move(loaded).value()};
  }
  json::Value::Object members;
  members.emplace("name", json::Value(request.name));
  broadcast_event(*state, studio_event("project", std::move(members)));
  if (state->prepare_open_project) {
    // Named first: g++ 12 mishandles a temporary inside co_await.
    auto prepared = state->prepare_open_project(state);
    co_await std::move(prepared);
  }
  co_return ok_reply();
}

}  // namespace

http::Response session_json_response(const Session& session) {
  return http::json_reply(write_json_reply(session));
}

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

void add_project_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.post("/api/app/projects/open",
              http::json_endpoint<OpenRequest>(
                  read_open_request_body, [state](http::Request&, OpenRequest request) {
                    return project_open(state, std::move(request));
                  }));
}

}  // namespace sorvani::app
