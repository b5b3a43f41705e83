#pragma once
// The runtime graph's state in the kernel, made by the module list: the
// graph and the one writer of runtime.json (runtime_store.h, included by
// the files that read or change the graph).

#include <filesystem>
#include <memory>

#include "graph/graph_fwd.h"

namespace sorvani::graph {

struct GraphState {
  std::shared_ptr<RuntimeStore> runtime;
};

// The store of the record under `root`; a graph in memory only when `root`
// is empty.
std::shared_ptr<GraphState> open_graph_state(const std::filesystem::path& root);

// A state over a store the caller opened already (the start-up, which
// tells what it restored before serving).
std::shared_ptr<GraphState> graph_state_of(std::shared_ptr<RuntimeStore> runtime);

}  // namespace sorvani::graph
