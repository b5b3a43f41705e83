/*
 * Copies a finished render report into the runtime graph: bounces first, then margins, then notes.
 * Each value goes through emit, which drops one that could not be made, so a refused value does
 * not hold back the rest. Nodes are named from the project, the bounce's kind and its id, which is
 * how a margin lands on the same node as the bounce it was judged on.
 */
#include "daw/render/graph_record.h"

#include <optional>
#include <utility>

namespace sorvani::render {
namespace {

// The smallest positive normal double: a note has no resolution of its own.
constexpr double kNoteFloor = 2.2250738585072014e-308;

// Values whose floor is not above zero are refused by the graph and left
// out; their node keeps its chunk.
void emit(graph::RuntimeGraph& graph, const std::string& node, std::optional<Value> value) {
  if (value) graph::emit_value(graph, node, std::move(*value), node);
}

}  // namespace

void record_render_in_graph(graph::RuntimeGraph& graph, const std::string& project,
                            const RenderReport& report) {
  for (const Bounce& bounce : report.bounces) {
    const std::string node = project + "." + bounce.kind + "." + bounce.id;
    graph::attach_chunk(graph, node, "render");
    for (const Measurement& m : bounce.measurements) {
      emit(graph, node, graph::new_number_value(m.channel, m.value, m.floor, m.unit, "render"));
    }
    emit(graph, node,
         graph::new_graph_value(node + ".revision", json::Value(report.revision), 1.0, "",
                                ValueKind::finding, "render"));
  }
  for (const Margin& margin : report.margins) {
    // In project "song", "bus:drums" becomes the node "song.bus.drums"; only the first colon
    // splits. An unbound margin carries no such name and is left out.
    const auto colon = margin.bound_to.find(':');
    if (colon == std::string::npos) continue;
    const std::string node = project + "." + margin.bound_to.substr(0, colon) + "." +
                             margin.bound_to.substr(colon + 1);
    graph::attach_chunk(graph, node, "targets");
    const std::string channel = "margin." + margin.construct + "." + margin.target;
    // A target whose channel was not measured has no distance, so its state is recorded as a
    // finding instead.
    if (margin.margin) {
      emit(graph, node, graph::new_reading_value(channel, *margin.margin, margin.floor, "", "targets"));
    } else {
      emit(graph, node,
           graph::new_graph_value(channel, json::Value(margin.state), margin.floor, "",
                                  ValueKind::finding, "targets"));
    }
  }
  const std::string master = project + ".master.master";
  for (const std::string& note : report.notes) {
    emit(graph, master,
         graph::new_graph_value(master + ".note", json::Value(note), kNoteFloor, "",
                                ValueKind::anomaly, "render"));
  }
}

}  // namespace sorvani::render
