// The distinctions asked for after each render: the studio's own "render
// done" event starts the ask, so the render knows nothing of the
// assistant and never waits for it.

#include <utility>

#include "assist/assistant.h"
#include "assist/distinctions_ask.h"
#include "assist/routes/assist_routes.h"
#include "base/async/blocking.h"
#include "base/log/log.h"
#include "daw/project/session_store.h"
#include "graph/graph_state.h"
#include "graph/runtime_store.h"
#include "records/measurement.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::assist {
namespace {

using boost::asio::awaitable;
using server::AppState;

// The smallest positive normal double: a note's floor that claims nothing.
constexpr double kNoteFloor = 2.2250738585072014e-308;

// Holds copies rather than pointers into the event, since the ask runs in a task of its own that
// may outlive the message it came from. `measurements` may be empty.
struct RenderedMaster {
  std::string revision;
  std::vector<Measurement> measurements;
};

// Reads one entry of a bounce's measurements. Channel, value and floor are required with the right
// JSON type. A missing or odd one gives nullopt, which costs the caller this entry and not the
// whole bounce.
std::optional<Measurement> measurement_of(const json::Value& value) {
  const json::Value* channel = value.find("channel");
  const json::Value* number = value.find("value");
  const json::Value* floor = value.find("floor");
  const json::Value* unit = value.find("unit");
  if (!channel || channel->kind() != json::Value::Kind::String || !number || !number->is_number() ||
      !floor || !floor->is_number()) {
    return std::nullopt;
  }
  Measurement m;
  m.channel = channel->as_string();
  m.value = number->as_number();
  m.floor = floor->as_number();
  // The unit alone is optional: absent or not a string, it becomes empty text and the measurement
  // still counts.
  m.unit = unit && unit->kind() == json::Value::Kind::String ? unit->as_string() : "";
  return m;
}

// The master bounce of a {"kind": "render", "state": "done"} event; none
// for every other event, and for a render without a master bounce.
std::optional<RenderedMaster> rendered_master(const json::Value& event) {
  const json::Value* kind = event.find("kind");
  const json::Value* state = event.find("state");
  if (!kind || !state || *kind != json::Value("render") || *state != json::Value("done")) {
    return std::nullopt;
  }
  const json::Value* revision = event.find("revision");
  const json::Value* report = event.find("report");
  // A missing report leaves `bounces` null, so the one check below covers both a missing report
  // and a missing list.
  const json::Value* bounces = report ? report->find("bounces") : nullptr;
  if (!revision || revision->kind() != json::Value::Kind::String || !bounces ||
      bounces->kind() != json::Value::Kind::Array) {
    return std::nullopt;
  }
  // The first bounce of kind "master" decides: the function returns from inside the loop, so a
  // second one would not be read.
  for (const json::Value& bounce : bounces->as_array()) {
    const json::Value* bounce_kind = bounce.find("kind");
    if (!bounce_kind || *bounce_kind != json::Value("master")) continue;
    RenderedMaster master{revision->as_string(), {}};
    if (const json::Value* ms = bounce.find("measurements"); ms && ms->kind() == json::Value::Kind::Array) {
      for (const json::Value& m : ms->as_array()) {
        if (auto read = measurement_of(m)) master.measurements.push_back(std::move(*read));
      }
    }
    // Returned even when no measurement could be read, so a master with an empty list still leads
    // to an ask.
    return master;
  }
  return std::nullopt;
}

// Turns an answer into the value kept on the node: the names as a finding credited to the model,
// or else the failure text as an anomaly. Kinds other than `found` take the second path, so
// `nothing` has to be sorted out before the call, as tell_answer does. For node
// "song.master.master" the value is named "song.master.master.distinctions" or
// "song.master.master.note".
std::optional<Value> value_of(const DistinctionsAnswer& answer, const std::string& node) {
  if (answer.kind == DistinctionsAnswer::Kind::found) {
    json::Value::Array names;
    for (const std::string& name : answer.distinctions) names.emplace_back(name);
    return graph::new_graph_value(node + ".distinctions", json::Value(std::move(names)), 1.0, "",
                                  ValueKind::finding, "model:" + answer.model);
  }
  return graph::new_graph_value(node + ".note", json::Value("model rung: " + answer.failure),
                                kNoteFloor, "", ValueKind::anomaly, "model");
}

// Publishes the distinctions, then records the finding (or the failed
// call's anomaly) on the master's node, saved before the deltas go out.
awaitable<void> tell_answer(std::shared_ptr<AppState> state, std::string project,
                            std::string revision, DistinctionsAnswer answer) {
  // Nothing to tell means no event and no graph value either.
  if (answer.kind == DistinctionsAnswer::Kind::nothing) co_return;
  // Only a found answer is broadcast. A failed call reaches the graph alone, as the anomaly built
  // below.
  if (answer.kind == DistinctionsAnswer::Kind::found) {
    json::Value::Array names;
    for (const std::string& name : answer.distinctions) names.emplace_back(name);
    json::Value::Object members;
    members.emplace("distinctions", json::Value(std::move(names)));
    members.emplace("model", json::Value(answer.model));
    members.emplace("revision", json::Value(revision));
    server::broadcast_event(*state, server::studio_event("distinctions", std::move(members)));
  }
  const std::string node = project + ".master.master";
  std::optional<Value> value = value_of(answer, node);
  if (!value) co_return;
  // Captures by reference: `node` and `value` live in this coroutine's frame, which lasts through
  // the co_await below. The value is moved out, so the change can be applied only once.
  std::function<void(graph::RuntimeGraph&)> change = [&node, &value](graph::RuntimeGraph& graph) {
    graph::attach_chunk(graph, node, "model");
    graph::emit_value(graph, node, std::move(*value), node);
  };
  // The deltas come back only when the change has finished, which is what puts publishing after
  // it. An empty list publishes nothing.
  std::vector<graph::GraphDelta> deltas = co_await state->kernel->subsystems.get<graph::GraphState>().runtime->change(
      std::move(change));
  if (!deltas.empty()) kernel::publish(*state->kernel, kernel::DeltaMessage{std::move(deltas)});
}

// One render's ask from start to end: the provider call runs on the pool for outside calls, so
// this coroutine is suspended meanwhile and not blocking its thread. The job takes its own copy of
// the measurements, as `master` is still needed here for its revision.
awaitable<void> distinctions_task(std::shared_ptr<AppState> state, std::string provider,
                                  std::string project, RenderedMaster master) {
  auto job = [state, provider, measurements = master.measurements] {
    return ask_distinctions(state->subsystems.get<AssistantState>(), provider, measurements);
  };
  Result<DistinctionsAnswer> answer = co_await async::spawn_outside_call(std::move(job));
  // This is the job itself failing. It is only logged, with nothing broadcast or recorded, whereas
  // a failure the ask reports in its answer goes on to tell_answer.
  if (!answer) {
    log::get("sorvani")->warn("the distinctions of {} failed: {}", master.revision,
                              answer.error().one_line());
    co_return;
  }
  co_await tell_answer(std::move(state), std::move(project), std::move(master.revision),
                       std::move(answer).value());
}

// Without a provider that holds a key the render passes silently. Otherwise the ask gets its own
// task, so follow_renders is back at its receiver without waiting for the provider.
void start_distinctions(std::shared_ptr<AppState> state, std::string project, RenderedMaster master) {
  std::optional<std::string> provider =
      first_provider_with_key(state->subsystems.get<AssistantState>());
  if (!provider) return;
  server::spawn_studio_task(*state, "distinctions",
                            [state, provider = std::move(*provider), project = std::move(project),
                             master = std::move(master)]() mutable {
                              // Moves the captures into the coroutine's parameters, so the task
                              // owns what it reads; the lambda is good for one call.
                              return distinctions_task(state, std::move(provider), std::move(project),
                                                       std::move(master));
                            });
}

// Runs until the event channel closes. Everything else that does not lead to an ask just moves on
// to the next message.
awaitable<void> follow_renders(std::shared_ptr<AppState> state) {
  kernel::EventReceiver events = kernel::subscribe_events(*state->kernel);
  while (true) {
    async::Received<kernel::WsMessage> received = co_await events.recv();
    if (received.status == async::RecvStatus::closed) co_return;
    // A status that is neither closed nor a value brings no message to read, so `received.value`
    // must not be touched.
    if (received.status != async::RecvStatus::value) continue;
    const auto* app = std::get_if<kernel::AppMessage>(&*received.value);
    if (!app) continue;
    std::optional<RenderedMaster> master = rendered_master(app->event);
    if (!master) continue;
    // The render's nodes are named after the project it rendered, which is
    // the one open when it reports its end.
    std::optional<project::Project> project = co_await state->project->snapshot();
    // With no project open there is no name to build the node from, so this master is dropped.
    if (!project) continue;
    start_distinctions(state, project->name, std::move(*master));
  }
}

}  // namespace

async::TaskHandle start_distinctions_after_renders(std::shared_ptr<AppState> state) {
  // Bound before the call because the lambda's capture moves `state` away, and the order in which
  // arguments are evaluated is not fixed: `*state` there could read an emptied pointer. The
  // lambda's copy keeps the object alive.
  const AppState& s = *state;
  return server::spawn_studio_task(s, "distinctions after renders",
                                   [state = std::move(state)] { return follow_renders(state); });
}

}  // namespace sorvani::assist
