// Starting a render and following it: the start route reserves the render
// and plans it (service.h); the render runs as a job of the one job
// runner, whose body renders on the blocking pool (render_revision) and
// records the render in the runtime graph (record_render). The runner
// tells the browsers how it goes, in the render's own events; however the
// job ends, the render state is cleared before its end is told.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/async/blocking.h"
#include "base/async/memory.h"
#include "base/json/writer.h"
#include "base/log/log.h"
#include "daw/project/session_store.h"
#include "daw/render/render_state.h"
#include "daw/render/service.h"
#include "daw/render/routes/render_start.h"
#include "daw/render/routes/routes_internal.h"
#include "graph/graph_state.h"
#include "server/kernel/kernel_state.h"
#include "server/state/executor.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::render {
namespace {

using boost::asio::awaitable;
using server::AppState;

constexpr std::string_view kAlreadyRendering = "a render is already running";

// Clears the render state once: when the job tells its end (before the
// browsers hear it, so a browser that hears "done" or "failed" finds the
// studio free), or when the job is let go without an end (the runtime
// stopping while it waits). Clearing happens once, so a render started in
// between keeps its flag.
class RenderEnd {
 public:
  explicit RenderEnd(std::shared_ptr<RenderState> render) : render_(std::move(render)) {}
  ~RenderEnd() { clear(); }
  RenderEnd(const RenderEnd&) = delete;
  RenderEnd& operator=(const RenderEnd&) = delete;

  void clear() {
    if (cleared_.exchange(true)) return;
    render_->end();
  }

 private:
  std::shared_ptr<RenderState> render_;
  std::atomic<bool> cleared_{false};
};

// Every event names the project as well as the revision: each project
// numbers its renders from r0001, and a browser that has moved to another
// project meanwhile must know the render is not the one it shows.
json::Value render_event(std::string_view state, const RenderName& name,
                         json::Value::Object more = {}) {
  more.insert_or_assign("project", json::Value(name.project));
  more.insert_or_assign("revision", json::Value(name.revision));
  more.insert_or_assign("state", json::Value(state));
  return server::studio_event("render", std::move(more));
}

// The render's events, told by the runner: every one names the render,
// the running render's last progress is kept for the status route, and the
// render state is cleared before the end goes out.
server::JobEvents render_events(std::shared_ptr<AppState> state, RenderName name,
                                std::shared_ptr<RenderEnd> end) {
  server::JobEvents events;
  events.started = [state, name] {
    server::broadcast_event(*state, render_event("started", name));
  };
  events.progress = [state, name](double fraction, json::Value::Object more) {
    more.insert_or_assign("fraction", json::Value(fraction));
    json::Value event = render_event("progress", name, std::move(more));
    state->subsystems.get<RenderState>().store_progress(event);
    server::broadcast_event(*state, std::move(event));
  };
  events.done = [state, name, end](json::Value::Object outcome) {
    end->clear();
    server::broadcast_event(*state, render_event("done", name, std::move(outcome)));
  };
  events.failed = [state, name, end](const Error& error) {
    const std::string told = error.one_line();
    log::get("sorvani")->warn("render {} failed: {}", name.revision, told);
    end->clear();
    server::broadcast_event(*state, render_event("failed", name, {{"error", json::Value(told)}}));
  };
  return events;
}

// Made outside any coroutine: g++ 12 destroys a coroutine parameter twice
// when a lambda inside the coroutine captures it.
awaitable<Result<RenderReport>> render_blocking(std::shared_ptr<const PlannedRender> inputs,
                                                server::JobProgress progress) {
  return async::spawn_blocking([inputs, progress = std::move(progress)] {
    RenderProgress told = [progress](double fraction) { progress(fraction); };
    Result<RenderReport> report = render_revision(inputs->job, told);
    // A render takes memory by the track (each voice's blocks and strip)
    // and frees it at its end; the allocator would keep those pages. One
    // render runs at a time, so its end is the end of the burst.
    async::give_back_free_memory();
    return report;
  });
}

// The job's body. Its outcome, the report, is what "done" carries; the
// runtime store's change returns once runtime.json holds the render (or its
// save failed, which the store logs), so the graph's deltas and then "done"
// go out after it.
awaitable<Result<json::Value::Object>> render_body(std::shared_ptr<AppState> state,
                                                   std::shared_ptr<const PlannedRender> inputs,
                                                   server::JobProgress progress) {
  Result<RenderReport> rendered = co_await render_blocking(inputs, std::move(progress));
  if (!rendered) co_return std::move(rendered).error();
  const RenderReport& report = rendered.value();
  std::vector<graph::GraphDelta> deltas = co_await record_render(
      *state->kernel->subsystems.get<graph::GraphState>().runtime, inputs->project_name, report);
  if (!deltas.empty()) kernel::publish(*state->kernel, kernel::DeltaMessage{std::move(deltas)});
  json::Value::Object outcome;
  outcome.emplace("report", to_json_value(report));
  co_return outcome;
}

awaitable<http::Response> reply_now(http::Response reply) { co_return reply; }

// Starts the render of `inputs`, detached. False when it could not be
// started (its flag is cleared then).
bool start_render(std::shared_ptr<AppState> state, std::shared_ptr<const PlannedRender> inputs) {
  RenderName name{inputs->project_name, inputs->revision};
  server::JobBody body = [state, inputs](server::JobProgress progress) {
    return render_body(state, inputs, std::move(progress));
  };
  try {
    start_render_job(std::move(state), std::move(name), std::move(body));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

async::TaskHandle start_render_job(std::shared_ptr<AppState> state, RenderName name,
                                   server::JobBody body) {
  auto end = std::make_shared<RenderEnd>(state->subsystems.share<RenderState>());
  try {
    boost::asio::any_io_executor executor = server::executor_of(*state);
    server::JobEvents events = render_events(std::move(state), std::move(name), end);
    return server::run_job(executor, "render", std::move(events), std::move(body));
  } catch (...) {
    end->clear();
    throw;
  }
}

awaitable<http::Response> handle_render_start(std::shared_ptr<AppState> state,
                                              const http::Headers& headers, RenderRequest request) {
  if (!server::check_bearer_token(*state, headers)) {
    co_return server::json_error(401, server::kTokenRejected);
  }
  std::optional<project::Project> project = co_await state->project->snapshot();
  if (!project) co_return server::json_error(409, project::kNoProjectOpen);
  if (!state->subsystems.get<RenderState>().try_begin(project->name)) {
    co_return server::json_error(409, kAlreadyRendering);
  }

  // Planned while this render holds the flag, so no other render can take
  // the same revision.
  auto inputs = std::make_shared<PlannedRender>(plan_render(*project, request.keep));
  const std::string revision = inputs->revision;
  if (!start_render(state, std::move(inputs))) {
    co_return server::json_error(500, "could not start the render");
  }
  json::Value::Object reply;
  reply.emplace("revision", json::Value(revision));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

awaitable<http::Response> handle_render_status(std::shared_ptr<AppState> state,
                                               const http::Headers& headers) {
  if (!server::check_bearer_token(*state, headers)) {
    return reply_now(server::json_error(401, server::kTokenRejected));
  }
  // One read, so the flag, the project and the progress are of one render.
  RenderStatus status = state->subsystems.get<RenderState>().status();
  json::Value::Object reply;
  reply.emplace("rendering", json::Value(status.rendering));
  reply.emplace("progress", status.progress ? std::move(*status.progress) : json::Value());
  // The project the running render belongs to, named as "project" and the
  // info route name it; null when no render runs.
  reply.emplace("project", status.project.empty() ? json::Value() : json::Value(status.project));
  return reply_now(http::json_reply(json::write_value_compact(json::Value(std::move(reply)))));
}

}  // namespace sorvani::render
