#pragma once
// The whole runtime graph as one JSON object, as the graph route answers
// it: every node with its chunks and values, the induced edges, the totals
// and the names that take part in edges. The keys of every object are
// written in ascending byte order.

#include <string>

#include "graph/runtime_graph.h"

namespace sorvani::graph {

// {"edges":[[from,to]...],"nodes":[{"chunks","tau","values"}...],
//  "report":{"anomalies","emissions","induced_edges","nodes_executed","record"},
//  "trajectory":[names...]}, compact. Reads only; the caller holds the lock.
std::string write_graph_report(const RuntimeGraph& graph);

}  // namespace sorvani::graph
