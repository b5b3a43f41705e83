/*
 * Wraps a runtime store, opened here or handed in, in the shared state the kernel holds; an empty
 * root leaves the options' own root untouched.
 */
#include "graph/graph_state.h"

#include <utility>

#include "graph/runtime_store.h"

namespace sorvani::graph {

std::shared_ptr<GraphState> open_graph_state(const std::filesystem::path& root) {
  RuntimeStoreOptions options;
  if (!root.empty()) options.root = root;
  return graph_state_of(RuntimeStore::open(std::move(options)));
}

std::shared_ptr<GraphState> graph_state_of(std::shared_ptr<RuntimeStore> runtime) {
  return std::make_shared<GraphState>(GraphState{std::move(runtime)});
}

}  // namespace sorvani::graph
