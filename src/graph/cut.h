#pragma once
// Which causal links of the runtime graph carry an outcome: the graph's
// induced edges become an undirected capacity network, every node is tied
// to a common sink "@medium" (the ambient background), and the minimum cut
// between the outcome and "@medium" names the links that account for it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/runtime_graph.h"

namespace sorvani::graph {

inline constexpr std::string_view kMedium = "@medium";
// The smallest capacity the network takes; also the weight of one value on
// an edge's second node, and of every node's tie to "@medium".
inline constexpr double kCutFloor = 0.02;

// Undirected links keyed by their two names in byte order (first <= second).
struct CutNetwork {
  double floor = kCutFloor;
  std::map<std::pair<std::string, std::string>, double> capacities;
  std::set<std::string, std::less<>> names;  // every endpoint but "@medium"
};

// A link whose capacity lies below the network's floor.
struct CutRefusal {
  double capacity = 0.0;
  double floor = 0.0;
};

// Adds or replaces the link between a and b; nothing changes on a refusal.
std::optional<CutRefusal> add_cut_edge(CutNetwork& network, std::string_view a,
                                       std::string_view b, double capacity);

struct BuiltNetwork {
  CutNetwork network;
  bool causal = false;  // at least one induced edge became a link
};

// Each induced edge weighs 0.02 per value on its second node (at least one),
// and every node is tied to "@medium" with 0.02.
BuiltNetwork build_cut_network(const RuntimeGraph& graph);

struct CutResult {
  double value = 0.0;  // the maximum flow, the weight of the minimum cut
  std::set<std::string, std::less<>> medium_side;  // "@medium" included
};

// Maximum flow from "@medium" to the outcome by shortest augmenting paths;
// the medium side is what "@medium" still reaches once no path is left.
CutResult accountability_cut(const CutNetwork& network, std::string_view outcome);

struct Contributor {
  std::string from;  // the name that sorts first, not a direction of flow
  std::string to;
  double weight = 0.0;
};

// The answer of the accountability route: the cut's weight and the links
// crossing it, heaviest first; or, when no cut can be taken, a note why.
struct AccountabilityReply {
  std::string outcome;
  double weight = 0.0;
  std::vector<Contributor> contributors;
  std::optional<std::string> note;
};

// What a cut for one outcome needs of the graph, copied while its lock is
// held, so the cut itself runs with the lock let go.
struct CutInputs {
  BuiltNetwork built;
  bool outcome_is_node = false;
};
CutInputs copy_cut_inputs(const RuntimeGraph& graph, const std::string& outcome);

AccountabilityReply account_for(const CutInputs& inputs, const std::string& outcome);
// Both steps at once; reads the graph only, the caller holds its lock.
AccountabilityReply account_for(const RuntimeGraph& graph, const std::string& outcome);

// {"outcome":...,"weight":...,"contributors":[{"from","to","weight"}],"note":...}
std::string write_accountability_reply(const AccountabilityReply& reply);

}  // namespace sorvani::graph
