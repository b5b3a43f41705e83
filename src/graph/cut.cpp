/*
 * Turns the runtime graph into an undirected capacity network and splits it by maximum flow from
 * "@medium" to one outcome. account_for answers with a note when there is no causal link or no
 * such node; otherwise accountability_cut pushes flow through a residual table until no path is
 * left and returns the side "@medium" still reaches. Links with one end on each side become the
 * contributors. The cut works on its own table, so the network keeps its original capacities for
 * the reply.
 */
#include "graph/cut.h"

#include <algorithm>
#include <deque>
#include <limits>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace sorvani::graph {
namespace {

// Remaining capacity at or below this is taken as used up, so that the
// rounding left on a saturated link cannot keep the search going forever.
constexpr double kResidualEpsilon = 1e-12;

// The network's names (with "@medium") numbered in byte order, so that
// walking a row by ascending number walks its neighbours by ascending name.
struct Residual {
  std::vector<std::string> names;
  // Row a holds what can still flow from a to each neighbour. A link has an entry in both its
  // rows, and the two change together.
  std::vector<std::map<std::size_t, double>> rows;
  std::vector<bool> has_row;

  std::optional<std::size_t> index_of(std::string_view name) const {
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name) return std::nullopt;
    return static_cast<std::size_t>(at - names.begin());
  }
};

Residual residual_table(const CutNetwork& network) {
  Residual table;
  std::set<std::string, std::less<>> all(network.names.begin(), network.names.end());
  for (const auto& [pair, capacity] : network.capacities) {
    all.insert(pair.first);
    all.insert(pair.second);
  }
  table.names.assign(all.begin(), all.end());
  table.rows.resize(table.names.size());
  table.has_row.assign(table.names.size(), false);
  for (const auto& [pair, capacity] : network.capacities) {
    const std::size_t a = *table.index_of(pair.first);
    const std::size_t b = *table.index_of(pair.second);
    // An undirected link can carry flow either way, so its full capacity goes into both
    // directions.
    table.rows[a][b] += capacity;
    table.rows[b][a] += capacity;
    table.has_row[a] = table.has_row[b] = true;
  }
  return table;
}

// Breadth first from the source; the predecessors of what it reached, the
// sink included when a path exists.
std::vector<std::optional<std::size_t>> shortest_path(const Residual& table, std::size_t source,
                                                      std::size_t sink) {
  std::vector<std::optional<std::size_t>> before(table.names.size());
  // The source is its own predecessor, which marks it as visited; walks back from the sink stop
  // when they reach it.
  before[source] = source;
  std::deque<std::size_t> queue{source};
  // The search ends as soon as the sink has a predecessor; going breadth first, that path has the
  // fewest links.
  while (!queue.empty() && !before[sink]) {
    const std::size_t at = queue.front();
    queue.pop_front();
    for (const auto& [next, remaining] : table.rows[at]) {
      if (remaining > kResidualEpsilon && !before[next]) {
        before[next] = at;
        queue.push_back(next);
      }
    }
  }
  return before;
}

std::set<std::string, std::less<>> reachable_from(const Residual& table, std::size_t source) {
  std::vector<bool> seen(table.names.size(), false);
  std::vector<std::size_t> stack{source};
  seen[source] = true;
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    for (const auto& [next, remaining] : table.rows[at]) {
      // The same threshold as in shortest_path. With a lower one, a link the search takes as used
      // up would count as open here, and the outcome could land on the medium's side.
      if (remaining > kResidualEpsilon && !seen[next]) {
        seen[next] = true;
        stack.push_back(next);
      }
    }
  }
  std::set<std::string, std::less<>> side;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i]) side.insert(table.names[i]);
  }
  return side;
}

CutResult medium_alone() {
  CutResult result;
  result.medium_side.insert(std::string(kMedium));
  return result;
}

AccountabilityReply with_note(const std::string& outcome, std::string note) {
  AccountabilityReply reply;
  reply.outcome = outcome;
  reply.note = std::move(note);
  return reply;
}

}  // namespace

std::optional<CutRefusal> add_cut_edge(CutNetwork& network, std::string_view a,
                                       std::string_view b, double capacity) {
  // Written so that a capacity that is not a number is refused too.
  if (!(capacity >= network.floor)) return CutRefusal{capacity, network.floor};
  // Sorting the names puts a-b and b-a under one key, so adding a link the other way round
  // replaces it.
  if (b < a) std::swap(a, b);
  network.capacities[{std::string(a), std::string(b)}] = capacity;
  if (a != kMedium) network.names.emplace(a);
  if (b != kMedium) network.names.emplace(b);
  return std::nullopt;
}

BuiltNetwork build_cut_network(const RuntimeGraph& graph) {
  BuiltNetwork built;
  for (const auto& [from, to] : graph.edges) {
    auto node = graph.nodes.find(to);
    const std::size_t values = node == graph.nodes.end() ? 0 : node->second.values.size();
    // Three values on the second node give 0.06. A node that has no values, or is not in the
    // graph, counts as one, which keeps the capacity at the floor and so accepted.
    const double capacity = kCutFloor * static_cast<double>(std::max<std::size_t>(values, 1));
    if (!add_cut_edge(built.network, from, to, capacity)) built.causal = true;
  }
  for (const auto& [name, node] : graph.nodes) {
    (void)add_cut_edge(built.network, name, kMedium, kCutFloor);
  }
  return built;
}

CutResult accountability_cut(const CutNetwork& network, std::string_view outcome) {
  if (outcome == kMedium) return medium_alone();
  Residual table = residual_table(network);
  const auto medium = table.index_of(kMedium);
  const auto target = table.index_of(outcome);
  // An outcome without links has no path to search, so the result is a cut of weight 0 with
  // "@medium" alone on its side.
  if (!medium || !target || !table.has_row[*medium] || !table.has_row[*target]) {
    return medium_alone();
  }
  CutResult result;
  for (;;) {
    const auto before = shortest_path(table, *medium, *target);
    if (!before[*target]) break;
    // The outcome is not the medium here, so the path has at least one link and the infinity is
    // always replaced.
    double bottleneck = std::numeric_limits<double>::infinity();
    for (std::size_t at = *target; at != *medium; at = *before[at]) {
      bottleneck = std::min(bottleneck, table.rows[*before[at]][at]);
    }
    for (std::size_t at = *target; at != *medium; at = *before[at]) {
      // What is taken from one direction is added to the other, so a later path can send flow
      // back: 0.02 pushed over a link of 0.06 leaves 0.04 ahead and 0.08 in reverse.
      table.rows[*before[at]][at] -= bottleneck;
      table.rows[at][*before[at]] += bottleneck;
    }
    result.value += bottleneck;
  }
  // Only valid after the loop: while a path is left, the outcome itself would still be reached.
  result.medium_side = reachable_from(table, *medium);
  return result;
}

CutInputs copy_cut_inputs(const RuntimeGraph& graph, const std::string& outcome) {
  CutInputs inputs;
  inputs.built = build_cut_network(graph);
  inputs.outcome_is_node = graph.nodes.contains(outcome);
  return inputs;
}

AccountabilityReply account_for(const RuntimeGraph& graph, const std::string& outcome) {
  return account_for(copy_cut_inputs(graph, outcome), outcome);
}

AccountabilityReply account_for(const CutInputs& inputs, const std::string& outcome) {
  const BuiltNetwork& built = inputs.built;
  // Ties to "@medium" do not set causal, so a graph with nodes but no induced edges stops here.
  // This comes before the node test, so an unknown outcome in such a graph gets this note.
  if (!built.causal) {
    return with_note(outcome,
                     "no causal edges have been induced yet: run something that reads what "
                     "another step emitted");
  }
  if (!inputs.outcome_is_node) {
    // Quoted and escaped, so blanks, quotes and line breaks in what was
    // asked for show plainly in the note.
    return with_note(outcome, "no node named " + json::debug_quoted(outcome) + " is in the graph");
  }
  // Take nodes a and b with an edge a to b and two values on b: a-b weighs 0.04 and each tie 0.02.
  // For outcome b, 0.02 flows directly and 0.02 through a, so the weight is 0.04. Both ties are
  // then used up, and they are the contributors; a-b lies wholly on the outcome's side.
  const CutResult cut = accountability_cut(built.network, outcome);
  AccountabilityReply reply;
  reply.outcome = outcome;
  reply.weight = cut.value;
  for (const auto& [pair, capacity] : built.network.capacities) {
    const bool first_in = cut.medium_side.contains(pair.first);
    const bool second_in = cut.medium_side.contains(pair.second);
    if (first_in != second_in) reply.contributors.push_back({pair.first, pair.second, capacity});
  }
  // Stable, so links of equal weight stay in the name order of the capacities map.
  std::stable_sort(reply.contributors.begin(), reply.contributors.end(),
                   [](const Contributor& a, const Contributor& b) { return a.weight > b.weight; });
  return reply;
}

std::string write_accountability_reply(const AccountabilityReply& reply) {
  json::Writer w(false);
  w.begin_object();
  w.key("outcome");
  w.string(reply.outcome);
  w.key("weight");
  w.f64(reply.weight);
  w.key("contributors");
  w.begin_array();
  for (const Contributor& c : reply.contributors) {
    w.element();
    w.begin_object();
    w.key("from");
    w.string(c.from);
    w.key("to");
    w.string(c.to);
    w.key("weight");
    w.f64(c.weight);
    w.end_object();
  }
  w.end_array();
  w.key("note");
  // The key is written either way, so a reader finds null when a cut was taken.
  if (reply.note) w.string(*reply.note);
  else w.null_value();
  w.end_object();
  return w.take();
}

}  // namespace sorvani::graph
