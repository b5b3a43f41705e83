// Starting a render and following it: the start route reserves the render
// and picks the revision; the render task runs the blocking body, prunes
// the project's older bounces, records the render in the runtime graph and
// tells the browsers how it went. However the task ends, the render state
// is cleared.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/async/blocking.h"
#include "base/json/writer.h"
#include "base/log/log.h"
#include "daw/files/file_tree.h"
#include "daw/project/folders.h"
#include "daw/project/session_store.h"
#include "daw/render/graph_record.h"
#include "daw/render/prune.h"
#include "daw/render/render_job.h"
#include "daw/render/render_state.h"
#include "daw/render/routes/routes_internal.h"
#include "graph/runtime_store.h"
#include "server/kernel/kernel_state.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"
#include "server/state/tasks.h"

namespace sorvani::render {
namespace {

using boost::asio::awaitable;
using server::AppState;

constexpr std::string_view kAlreadyRendering = "a render is already running";

struct RenderTaskInputs {
  RenderJob job;
  std::string revision;
  std::string project_name;
};

// Clears the render state when the task ends, however it ends (also when
// the task is dropped while it waits). The task clears it itself before it
// tells the browsers the render ended, so a browser that hears "done" or
// "failed" finds the studio free; clearing happens once, so a render
// started in between keeps its flag.
class RenderEnd {
 public:
  explicit RenderEnd(std::shared_ptr<RenderState> render) : render_(std::move(render)) {}
  ~RenderEnd() { clear(); }
  RenderEnd(const RenderEnd&) = delete;
  RenderEnd& operator=(const RenderEnd&) = delete;

  void clear() {
    if (cleared_) return;
    cleared_ = true;
    render_->end();
  }

 private:
  std::shared_ptr<RenderState> render_;
  bool cleared_ = false;
};

json::Value render_event(std::string_view state, const std::string& revision,
                         json::Value::Object more = {}) {
  more.insert_or_assign("revision", json::Value(revision));
  more.insert_or_assign("state", json::Value(state));
  return server::studio_event("render", std::move(more));
}

// The blocking part: the render, then the pruning of the rendered project's
// older revisions. Anything thrown is a failed render, never a lost flag.
Result<RenderReport> render_and_prune(std::shared_ptr<AppState> state, const RenderTaskInputs& inputs) {
  const std::string revision = inputs.revision;
  RenderProgress progress = [state, revision](double fraction) {
    json::Value event = render_event("progress", revision, {{"fraction", json::Value(fraction)}});
    state->subsystems.get<RenderState>().store_progress(event);
    server::broadcast_event(*state, std::move(event));
  };
  try {
    auto report = run_render_job(inputs.job, progress);
    if (report) prune_bounces(inputs.job.project_dir);
    return report;
  } catch (const std::exception& e) {
    return fail(std::string("render panicked: ") + e.what());
  } catch (...) {
    return fail("render panicked: unknown exception");
  }
}

awaitable<std::vector<graph::GraphDelta>> record_in_graph(AppState& state,
                                                          const std::string& project,
                                                          const RenderReport& report) {
  // Named first: g++ 12 mishandles a lambda temporary inside co_await.
  std::function<void(graph::RuntimeGraph&)> change = [&](graph::RuntimeGraph& graph) {
    record_render_in_graph(graph, project, report);
  };
  co_return co_await state.kernel->runtime->change(std::move(change));
}

// Made outside any coroutine: g++ 12 destroys a coroutine parameter twice
// when a lambda inside the coroutine captures it.
awaitable<Result<RenderReport>> run_body(std::shared_ptr<AppState> state,
                                         std::shared_ptr<const RenderTaskInputs> inputs) {
  return async::spawn_blocking([state, inputs] { return render_and_prune(state, *inputs); });
}

awaitable<void> render_task(std::shared_ptr<AppState> state, std::shared_ptr<const RenderTaskInputs> inputs) {
  RenderEnd end(state->subsystems.share<RenderState>());
  server::broadcast_event(*state, render_event("started", inputs->revision));
  Result<RenderReport> outcome = co_await run_body(state, inputs);
  if (!outcome) {
    log::get("sorvani")->warn("render {} failed: {}", inputs->revision, outcome.error().one_line());
    end.clear();
    server::broadcast_event(*state, render_event("failed", inputs->revision,
                                                 {{"error", json::Value(outcome.error().one_line())}}));
    co_return;
  }
  const RenderReport& report = outcome.value();
  // The store's change returns once runtime.json holds the render (or its
  // save failed, which the store logs), so the browsers hear "done" after it.
  std::vector<graph::GraphDelta> deltas = co_await record_in_graph(*state, inputs->project_name, report);
  if (!deltas.empty()) kernel::publish(*state->kernel, kernel::DeltaMessage{std::move(deltas)});
  end.clear();
  server::broadcast_event(*state, render_event("done", inputs->revision, {{"report", to_json_value(report)}}));
}

awaitable<http::Response> reply_now(http::Response reply) { co_return reply; }

// Starts the render task, detached. False when it could not be started.
bool start_render_task(std::shared_ptr<AppState> state, std::shared_ptr<const RenderTaskInputs> inputs) {
  try {
    const AppState& s = *state;
    std::string name = "render ";
    name += inputs->revision;
    server::spawn_studio_task(s, std::move(name),
                              [state = std::move(state), inputs = std::move(inputs)] {
                                return render_task(state, inputs);
                              });
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

awaitable<http::Response> handle_render_start(std::shared_ptr<AppState> state,
                                              const http::Headers& headers, RenderRequest request) {
  if (!server::check_bearer_token(*state, headers)) {
    co_return server::json_error(401, server::kTokenRejected);
  }
  std::optional<project::Project> project = co_await state->project->snapshot();
  if (!project) co_return server::json_error(409, project::kNoProjectOpen);
  if (!state->subsystems.get<RenderState>().try_begin()) co_return server::json_error(409, kAlreadyRendering);

  // Picked while this render holds the flag, so no other render can take
  // the same revision.
  auto inputs = std::make_shared<RenderTaskInputs>();
  inputs->revision = files::next_revision_name(project::bounces_dir(project->dir));
  inputs->project_name = project->name;
  inputs->job.folder = project::bounces_dir(project->dir) / inputs->revision;
  inputs->job.project_dir = project->dir;
  inputs->job.session = std::move(project->session);
  inputs->job.keep = request.keep;
  const std::string revision = inputs->revision;
  if (!start_render_task(state, std::move(inputs))) {
    state->subsystems.get<RenderState>().end();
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
  json::Value::Object reply;
  reply.emplace("rendering", json::Value(state->subsystems.get<RenderState>().rendering()));
  std::optional<json::Value> progress = state->subsystems.get<RenderState>().progress();
  reply.emplace("progress", progress ? std::move(*progress) : json::Value());
  return reply_now(http::json_reply(json::write_value_compact(json::Value(std::move(reply)))));
}

}  // namespace sorvani::render
