/*
 * Grows a runtime graph and turns it into a snapshot and back. node_entry raises nodes on demand;
 * attach_chunk and emit_value go through it, adding to the graph and queueing a delta for the
 * change, until take_pending_deltas empties the queue. An emitted value is held twice, on its node
 * and in the graph's flat list. A snapshot carries just the node copies, and the restore rebuilds
 * the flat list from them.
 */
#include "graph/runtime_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvani::graph {

// The reference stays good while other nodes are added, since std::map does not move its entries.
Node& node_entry(RuntimeGraph& graph, const std::string& name) {
  auto found = graph.nodes.find(name);
  if (found != graph.nodes.end()) return found->second;
  Node& node = graph.nodes[name];
  node.tau = name;
  graph.deltas.push_back(NodeRaised{name});
  return node;
}

void attach_chunk(RuntimeGraph& graph, const std::string& node, const std::string& chunk) {
  node_entry(graph, node).chunks.push_back(chunk);
  graph.deltas.push_back(ChunkAttached{node, chunk});
}

// An edge is queued ahead of the node and value it leads to, so a first emission from a to a new
// node b queues EdgeInduced, NodeRaised, ValueEmitted. The source gets an edge but no node of its
// own here.
bool emit_value(RuntimeGraph& graph, const std::string& node, Value value,
                const std::string& source) {
  if (graph.record == std::numeric_limits<std::uint64_t>::max()) return false;
  value.record = ++graph.record;
  if (source != node && graph.edges.emplace(source, node).second) {
    graph.deltas.push_back(EdgeInduced{source, node});
  }
  node_entry(graph, node).values.push_back(value);
  graph.values.push_back(value);
  graph.deltas.push_back(ValueEmitted{node, std::move(value)});
  return true;
}

std::vector<GraphDelta> take_pending_deltas(RuntimeGraph& graph) {
  std::vector<GraphDelta> taken;
  taken.swap(graph.deltas);
  return taken;
}

RuntimeSnapshot snapshot_runtime_graph(const RuntimeGraph& graph) {
  RuntimeSnapshot snapshot;
  snapshot.nodes = graph.nodes;
  snapshot.record = graph.record;
  snapshot.edges.assign(graph.edges.begin(), graph.edges.end());
  snapshot.executed = graph.executed;
  return snapshot;
}

RuntimeGraph restore_runtime_graph(RuntimeSnapshot snapshot) {
  RuntimeGraph graph;
  graph.nodes = std::move(snapshot.nodes);
  graph.record = snapshot.record;
  graph.executed = std::move(snapshot.executed);
  for (const auto& [name, node] : graph.nodes) {
    graph.values.insert(graph.values.end(), node.values.begin(), node.values.end());
  }
  // The lists were joined node by node, so numbers may jump back between nodes. Sorting restores
  // emission order and puts the highest number last, where the next line reads it: a saved counter
  // of 4 with a value numbered 7 becomes 7.
  std::stable_sort(graph.values.begin(), graph.values.end(),
                   [](const Value& a, const Value& b) { return a.record < b.record; });
  if (!graph.values.empty()) graph.record = std::max(graph.record, graph.values.back().record);
  for (auto& edge : snapshot.edges) graph.edges.insert(std::move(edge));
  return graph;
}

GraphSummary graph_summary(const RuntimeGraph& graph) {
  GraphSummary summary;
  summary.record = graph.record;
  summary.nodes_executed = graph.executed.size();
  summary.emissions = graph.values.size();
  summary.anomalies = static_cast<std::uint64_t>(
      std::count_if(graph.values.begin(), graph.values.end(),
                    [](const Value& v) { return v.kind == ValueKind::anomaly; }));
  summary.induced_edges = graph.edges.size();
  return summary;
}

// The result is not sorted by record: with mark 5, node a holding 4 and 9 and node b holding 6, it
// gives 9, then 6.
std::vector<Value> reached_since(const RuntimeGraph& graph, std::uint64_t mark) {
  std::vector<Value> reached;
  for (const auto& [name, node] : graph.nodes) {
    for (const Value& value : node.values) {
      if (value.record > mark) reached.push_back(value);
    }
  }
  return reached;
}

std::optional<Value> new_graph_value(std::string channel, json::Value magnitude, double floor,
                                     std::string unit, ValueKind kind, std::string origin) {
  // Written as "floor > 0" so that NaN is refused too; an infinite floor
  // would be stored as null and the record would no longer read back.
  if (!(floor > 0.0) || !std::isfinite(floor)) return std::nullopt;
  Value value;
  value.channel = std::move(channel);
  value.magnitude = std::move(magnitude);
  value.floor = floor;
  value.unit = std::move(unit);
  value.kind = kind;
  value.origin = std::move(origin);
  return value;
}

std::optional<Value> new_number_value(std::string channel, double number, double floor,
                                      std::string unit, std::string origin) {
  // A NaN number still gives a value, with null as its magnitude; just a bad floor gives none.
  json::Value magnitude = std::isfinite(number) ? json::Value(number) : json::Value(nullptr);
  return new_graph_value(std::move(channel), std::move(magnitude), floor, std::move(unit),
                         ValueKind::reading, std::move(origin));
}

std::optional<Value> new_reading_value(std::string channel, double number, double floor,
                                       std::string unit, std::string origin) {
  return new_number_value(std::move(channel), number, floor, std::move(unit), std::move(origin));
}

}  // namespace sorvani::graph
