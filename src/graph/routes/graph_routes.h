#pragma once
// The kernel's runtime-graph routes: GET /api/graph (the whole graph with
// its totals) and POST /api/accountability (the minimum cut behind an
// outcome). Both only read the graph.

#include <memory>

#include "base/http/router.h"

namespace sorvani::kernel {
struct KernelState;
}

namespace sorvani::graph {

// Adds the routes to the kernel router, behind its token check and CORS.
void add_graph_routes(http::Router& router, std::shared_ptr<kernel::KernelState> state);

}  // namespace sorvani::graph
