#pragma once
// The live runtime graph: named nodes with the chunks that ran as them and
// the values they emitted, the running record counter, the induced edges and
// the changes not yet sent to the browsers. The caller holds the graph's
// mutex (KernelState::graph) around every operation.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "records/runtime_graph.h"

namespace sorvani::graph {

struct NodeRaised {
  std::string tau;
};
struct ChunkAttached {
  std::string tau;
  std::string chunk;
};
struct ValueEmitted {
  std::string tau;
  Value value;
};
struct EdgeInduced {
  std::string from;
  std::string to;
};

// One change of the graph, in the order it happened.
struct GraphDelta : std::variant<NodeRaised, ChunkAttached, ValueEmitted, EdgeInduced> {
  using variant::variant;
};

struct RuntimeGraph {
  std::map<std::string, Node> nodes;  // ascending byte order of name
  std::vector<Value> values;          // every emitted value, ascending record
  std::uint64_t record = 0;           // number of the last value emitted
  std::set<std::pair<std::string, std::string>> edges;
  std::vector<std::string> executed;
  std::vector<GraphDelta> deltas;  // not yet taken; never saved
};

struct GraphSummary {
  std::uint64_t record = 0;
  std::uint64_t nodes_executed = 0;
  std::uint64_t emissions = 0;
  std::uint64_t anomalies = 0;
  std::uint64_t induced_edges = 0;
};

// The node of that name, raised (with a node_raised delta) when absent.
Node& node_entry(RuntimeGraph& graph, const std::string& name);
void attach_chunk(RuntimeGraph& graph, const std::string& node, const std::string& chunk);
// Numbers the value, stores it on the node and in the graph's list, and
// induces the edge (source, node) when they differ. False, with nothing
// changed, once the counter has handed out its last number: a number that
// wrapped round to 0 would no longer order the values.
bool emit_value(RuntimeGraph& graph, const std::string& node, Value value,
                const std::string& source);
std::vector<GraphDelta> take_pending_deltas(RuntimeGraph& graph);

RuntimeSnapshot snapshot_runtime_graph(const RuntimeGraph& graph);
// The graph a saved record describes; raises no delta. Never fails. A
// counter below the highest number a stored value carries is raised to it,
// so numbers handed out later are never given twice.
RuntimeGraph restore_runtime_graph(RuntimeSnapshot snapshot);
GraphSummary graph_summary(const RuntimeGraph& graph);
// Copies of the values whose record number is above `mark`: the nodes in
// name order, each node's values in emission order.
std::vector<Value> reached_since(const RuntimeGraph& graph, std::uint64_t mark);

// Value constructors: none when the floor is not above zero (NaN included).
std::optional<Value> new_graph_value(std::string channel, json::Value magnitude, double floor,
                                     std::string unit, ValueKind kind, std::string origin);
// A reading of a number; a number that is not finite becomes null.
std::optional<Value> new_number_value(std::string channel, double number, double floor,
                                      std::string unit, std::string origin);
std::optional<Value> new_reading_value(std::string channel, double number, double floor,
                                       std::string unit, std::string origin);

}  // namespace sorvani::graph
