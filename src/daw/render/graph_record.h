#pragma once
// What one render leaves in the kernel's runtime graph: on the node
// "<project>.<kind>.<id>" of every bounce its measurements and the
// revision, on the node of every bound margin its signed distance (or its
// state where it has none), and every note of the render on the master's
// node. The caller holds the graph's lock.

#include <string>

#include "graph/runtime_graph.h"
#include "records/render_report.h"

namespace sorvani::render {

void record_render_in_graph(graph::RuntimeGraph& graph, const std::string& project,
                            const RenderReport& report);

}  // namespace sorvani::render
