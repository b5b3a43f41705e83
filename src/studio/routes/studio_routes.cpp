/*
 * Answers the studio-wide requests from the shared AppState and keeps the studio's hold on the
 * open project. Each route wraps a handler in an endpoint that carries the state; the two GET
 * handlers only read, while quitting first checks for running work. on_project_open stands apart
 * from the routes and swaps the hold kept in StudioState under that state's mutex.
 */
#include "studio/routes/studio_routes.h"

#include <utility>

#include "daw/project/folders.h"
#include "daw/render/render_state.h"
#include "daw/project/session_store.h"
#include "lunvik/live/set_busy.h"
#include "server/state/helpers.h"
#include "server/state/tasks.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "studio/studio_state.h"

namespace sorvani::studio {
namespace {

using boost::asio::awaitable;
using server::AppState;
using server::json_error;

json::Value names_value(const std::vector<std::string>& names) {
  json::Value::Array items;
  items.reserve(names.size());
  for (const auto& name : names) items.emplace_back(name);
  return json::Value(std::move(items));
}

// An endpoint that hands the shared state to a handler taking only it.
template <class Fn>
http::Endpoint state_endpoint(std::shared_ptr<AppState> state, Fn fn) {
  return http::Endpoint(
      [state = std::move(state), fn](http::Request&) -> awaitable<http::Response> {
        // The handlers take the pointer by value, so each coroutine owns a reference that keeps
        // the state alive while it is suspended.
        return fn(state);
      });
}

awaitable<http::Response> handle_app_info(std::shared_ptr<AppState> state) {
  // The projects folder is scanned under the read lock, so the reply never
  // pairs an open project with a listing from before it was opened.
  auto project = co_await state->project->read();
  json::Value::Object info;
  // The home path is raw bytes that need not be UTF-8, which JSON text must be.
  info.emplace("home", json::Value(text::lossy_utf8(state->home.native())));
  info.emplace("project", project->has_value() ? json::Value((*project)->name)
                                               : json::Value());
  info.emplace("projects", names_value(project::list_projects(state->projects_dir)));
  info.emplace("providers", to_json_value(assist::list_providers(state->subsystems.get<assist::AssistantState>())));
  info.emplace("rendering", json::Value(state->subsystems.get<render::RenderState>().rendering()));
  info.emplace("version", json::Value(kStudioVersion));
  http::Response reply =
      http::json_reply(json::write_value_compact(json::Value(std::move(info))));
  // The reply is already written out as text, so nothing below needs the lock.
  project.release();
  co_return reply;
}

// Both checks come before the quit task is spawned, so a refused request leaves the studio
// running. When both apply, the render's message is the one sent.
awaitable<http::Response> handle_app_quit(std::shared_ptr<AppState> state) {
  if (state->subsystems.get<render::RenderState>().rendering()) co_return json_error(409, kQuitWhileRendering);
  if (state->subsystems.get<live::SetBusy>().held()) co_return json_error(409, kQuitWhileSetBusy);
  server::spawn_quit_task(state);
  co_return http::json_reply("{\"ok\":true}");
}

awaitable<http::Response> handle_projects_list(std::shared_ptr<AppState> state) {
  co_return http::json_reply(
      json::write_value_compact(names_value(project::list_projects(state->projects_dir))));
}

}  // namespace

void on_project_open(const std::shared_ptr<AppState>& state, const project::Project& opened) {
  StudioState& studio = state->subsystems.get<StudioState>();
  std::lock_guard lock(studio.mutex);
  // Opening the held project again keeps the hold. held() is tested too because held_dir keeps its
  // old value after a failed attempt, and the folder alone would then pass for a hold.
  if (studio.hold.held() && studio.held_dir == opened.dir) return;
  // The old hold goes before the new one is tried, so a failure below leaves the studio holding
  // nothing. The project still opens; only the warning tells of it, and the next open tries again.
  studio.hold = home::ProjectHold();
  auto taken = home::hold_project(opened.dir, state->home);
  if (!taken) {
    log::get("sorvani")->warn("{}: {}; a subcommand started now cannot tell that this studio has it open",
                              opened.name, taken.error().one_line());
    return;
  }
  studio.hold = std::move(taken).value();
  studio.held_dir = opened.dir;
}

void add_studio_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.get("/api/app/info", state_endpoint(state, handle_app_info));
  router.get("/api/app/projects", state_endpoint(state, handle_projects_list));
  router.post("/api/app/quit", state_endpoint(state, handle_app_quit));
}

}  // namespace sorvani::studio
