#include "integrations/fl_link/routes/fl_link_routes.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "graph/graph_state.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_store.h"
#include "integrations/fl_link/fl_link_state.h"
#include "integrations/fl_link/link.h"
#include "records/fl_link.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::fl_link {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using kernel::KernelState;

// A failure has no resolution of its own: the smallest positive normal
// double.
constexpr double kAnomalyFloor = 2.2250738585072014e-308;
constexpr std::string_view kOrigin = "fl_control";

awaitable<Response> link_status(std::shared_ptr<KernelState> state) {
  const bool connected = co_await script_connected(*state->subsystems.get<FlLinkState>().link);
  co_return http::json_reply(connected ? R"({"connected":true})" : R"({"connected":false})");
}

// What the send came to, as the value the node "act.<command>" records:
// the command itself when it went out, the reason when it did not.
std::optional<Value> act_value(const std::string& label, const Command& command,
                                      const std::optional<FlSendError>& failed) {
  if (!failed) {
    return graph::new_graph_value(label + ".dispatched", json::to_json_value(command), 1.0, "",
                                  ValueKind::reading, std::string(kOrigin));
  }
  return graph::new_graph_value(label + ".anomaly", json::Value(failed->message), kAnomalyFloor,
                                "", ValueKind::anomaly, std::string(kOrigin));
}

// The link's lock is let go before the graph's is taken: a slow script
// never holds up the graph, and the graph never holds up a send.
awaitable<Response> act(std::shared_ptr<KernelState> state, ActRequest body) {
  const Command& command = body.command;
  std::optional<FlSendError> failed = co_await send_fl_command(*state->subsystems.get<FlLinkState>().link, command);
  const std::string label = "act." + std::string(command_name(command));
  std::optional<Value> value = act_value(label, command, failed);
  std::function<void(graph::RuntimeGraph&)> record = [&label, &value](graph::RuntimeGraph& graph) {
    graph::attach_chunk(graph, label, std::string(kOrigin));
    if (value) graph::emit_value(graph, label, std::move(*value), label);
  };
  // The store answers once runtime.json holds the record (or its save
  // failed and was logged).
  std::vector<graph::GraphDelta> deltas = co_await state->subsystems.get<graph::GraphState>().runtime->change(
      std::move(record));
  if (!deltas.empty()) kernel::publish(*state, kernel::DeltaMessage{std::move(deltas)});
  co_return http::json_reply(failed ? R"({"dispatched":false})" : R"({"dispatched":true})");
}

}  // namespace

void add_fl_link_routes(http::Router& router, std::shared_ptr<KernelState> state) {
  router.get("/api/fl_link/status", [state](Request&) { return link_status(state); });
  router.post("/api/act", http::json_endpoint<ActRequest>(
                              read_act_request_body, [state](Request&, ActRequest body) {
                                return act(state, std::move(body));
                              }));
}

}  // namespace sorvani::fl_link
