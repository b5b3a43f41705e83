/*
 * Writes the runtime graph as JSON straight into one writer, which the helpers share, each adding
 * one object or array at the current place. The order of calls is therefore the order of the text:
 * a key before its value, an element mark before each array item. The names met while writing the
 * edges are gathered on the way and become the trajectory at the end.
 */
#include "graph/report.h"

#include <set>

#include "base/json/byte_order.h"
#include "base/json/value.h"
#include "records/runtime_graph.h"
#include "base/json/writer.h"

namespace sorvani::graph {
namespace {

void write_strings(json::Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& text : texts) {
    w.element();
    w.string(text);
  }
  w.end_array();
}

// A value's eight keys in byte order, not in the record's own order.
void write_value_object(json::Writer& w, const Value& value) {
  w.begin_object();
  w.key("channel");
  w.string(value.channel);
  w.key("floor");
  w.f64(value.floor);
  w.key("kind");
  // The enum's number picks the word, so the table and ValueKind must keep the same order.
  w.string(json::Words<ValueKind>::names[static_cast<std::size_t>(value.kind)]);
  w.key("magnitude");
  // The magnitude is a JSON value of its own, so the keys inside it need ordering too.
  json::write_value_in_byte_order(w, value.magnitude);
  w.key("origin");
  w.string(value.origin);
  w.key("reads");
  write_strings(w, value.reads);
  w.key("record");
  w.unsigned_integer(value.record);
  w.key("unit");
  w.string(value.unit);
  w.end_object();
}

void write_node_object(json::Writer& w, const Node& node) {
  w.begin_object();
  w.key("chunks");
  write_strings(w, node.chunks);
  w.key("tau");
  w.string(node.tau);
  w.key("values");
  w.begin_array();
  for (const Value& value : node.values) {
    w.element();
    write_value_object(w, value);
  }
  w.end_array();
  w.end_object();
}

void write_summary(json::Writer& w, const GraphSummary& summary) {
  w.begin_object();
  w.key("anomalies");
  w.unsigned_integer(summary.anomalies);
  w.key("emissions");
  w.unsigned_integer(summary.emissions);
  w.key("induced_edges");
  w.unsigned_integer(summary.induced_edges);
  w.key("nodes_executed");
  w.unsigned_integer(summary.nodes_executed);
  w.key("record");
  w.unsigned_integer(summary.record);
  w.end_object();
}

}  // namespace

std::string write_graph_report(const RuntimeGraph& graph) {
  json::Writer w(false);
  w.begin_object();
  w.key("edges");
  w.begin_array();
  // Sorts the names and drops repeats: edges a-b and b-c give a, b, c. The views point into the
  // graph's edges, which must stay unchanged until the trajectory is written.
  std::set<std::string_view> trajectory;
  for (const auto& [from, to] : graph.edges) {
    w.element();
    w.begin_array();
    w.element();
    w.string(from);
    w.element();
    w.string(to);
    w.end_array();
    trajectory.insert(from);
    trajectory.insert(to);
  }
  w.end_array();
  w.key("nodes");
  w.begin_array();
  for (const auto& [name, node] : graph.nodes) {
    w.element();
    // The name the graph files the node under is not written.
    write_node_object(w, node);
  }
  w.end_array();
  w.key("report");
  write_summary(w, graph_summary(graph));
  w.key("trajectory");
  w.begin_array();
  for (std::string_view name : trajectory) {
    w.element();
    w.string(name);
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace sorvani::graph
