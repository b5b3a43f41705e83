#pragma once
// The runtime graph's kernel state by name only.

namespace sorvani::graph {
struct GraphState;
class RuntimeStore;
}  // namespace sorvani::graph
