// The accountability cut over small networks whose cuts are known by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "graph/cut.h"

namespace sorvani::graph {
namespace {

using Names = std::set<std::string, std::less<>>;

// A graph with these induced edges and these nodes, each holding the given
// number of values.
RuntimeGraph graph_of(const std::vector<std::pair<std::string, std::string>>& edges,
                      const std::vector<std::pair<std::string, int>>& nodes) {
  RuntimeGraph graph;
  for (const auto& [name, values] : nodes) {
    // The node is entered even when its count is 0, so it can stand in the graph without values.
    node_entry(graph, name);
    for (int i = 0; i < values; ++i) {
      // With the node as its own source the emission induces no edge, so the graph holds just the
      // edges passed in.
      emit_value(graph, name, *new_number_value("x", i, 0.1, "", "test"), name);
    }
  }
  // Edges go straight into the set and raise no node, so one may name something that has no entry
  // in the graph.
  for (const auto& edge : edges) graph.edges.insert(edge);
  return graph;
}

struct CutCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> edges;
  std::vector<std::pair<std::string, int>> nodes;
  std::string outcome;
  double flow;
  Names medium_side;
};

TEST(AccountabilityCut, WorkedNetworks) {
  // Links weigh 0.02 per value of their second node, ties to the medium 0.02 whatever the node
  // holds. In the chain, b is cut off for its tie plus the link from a: 0.02 + 0.02 = 0.04. In the
  // heavy case that would cost 0.02 + 0.06 = 0.08, so cutting both ties for 0.04 is cheaper and a
  // falls on the outcome's side. The lone d costs one tie, though it holds two values.
  const CutCase cases[] = {
      {"a chain through a to b", {{"c", "a"}, {"a", "b"}}, {{"a", 1}, {"b", 1}, {"c", 1}}, "b",
       0.04, {"@medium", "a", "c"}},
      {"a heavy causal link stays inside", {{"a", "b"}}, {{"a", 1}, {"b", 3}}, "b", 0.04,
       {"@medium"}},
      {"the medium itself", {{"a", "b"}}, {{"a", 1}, {"b", 1}}, "@medium", 0.0, {"@medium"}},
      {"an outcome on no link", {{"a", "b"}}, {{"a", 1}, {"b", 1}}, "z", 0.0, {"@medium"}},
      {"a lone node tied only to the medium", {{"a", "b"}}, {{"a", 1}, {"b", 1}, {"d", 2}}, "d",
       0.02, {"@medium", "a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BuiltNetwork built = build_cut_network(graph_of(c.edges, c.nodes));
    const CutResult cut = accountability_cut(built.network, c.outcome);
    EXPECT_NEAR(cut.value, c.flow, 1e-15);
    EXPECT_EQ(cut.medium_side, c.medium_side);
  }
}

TEST(AccountabilityCut, EdgeWeightFollowsTheValuesOfItsSecondNode) {
  // b holds five values, c none, and d is no node at all.
  const RuntimeGraph graph = graph_of({{"a", "b"}, {"a", "c"}, {"a", "d"}, {"b", "a"}},
                                      {{"a", 2}, {"b", 5}, {"c", 0}});
  const BuiltNetwork built = build_cut_network(graph);
  EXPECT_TRUE(built.causal);
  const auto& capacities = built.network.capacities;
  // (a, b) and (b, a) are one link; (b, a) comes later and weighs 0.02 x 2.
  EXPECT_DOUBLE_EQ(capacities.at({"a", "b"}), 0.04);
  // A second node without values, or one that is no node, still gives the link 0.02 rather than 0.
  EXPECT_DOUBLE_EQ(capacities.at({"a", "c"}), 0.02);
  EXPECT_DOUBLE_EQ(capacities.at({"a", "d"}), 0.02);
  EXPECT_DOUBLE_EQ(capacities.at({"@medium", "a"}), 0.02);
  EXPECT_EQ(capacities.size(), 6u);  // three causal links, three ties
  // The medium is not listed. d is, through its link, but it gets no tie: four tied names would
  // have made seven capacities above.
  EXPECT_EQ(built.network.names, (Names{"a", "b", "c", "d"}));
}

TEST(AccountabilityCut, LinksBelowTheFloorAreRefusedAndChangeNothing) {
  CutNetwork network;
  // The result is empty when the link was added; otherwise it carries the refused capacity and the
  // floor it missed.
  const auto refused = add_cut_edge(network, "b", "a", 0.01);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->capacity, 0.01);
  EXPECT_EQ(refused->floor, kCutFloor);
  // NaN compares false with everything, so a plain "less than the floor" test would let it in.
  EXPECT_TRUE(add_cut_edge(network, "b", "a", std::nan("")));
  EXPECT_TRUE(network.capacities.empty());
  EXPECT_TRUE(network.names.empty());
  EXPECT_FALSE(add_cut_edge(network, "b", "@medium", 0.02));
  // The pair is stored with the lower name first, whichever way round it was given, so both
  // directions share one entry.
  EXPECT_EQ(network.capacities.begin()->first, (std::pair<std::string, std::string>{"@medium", "b"}));
  EXPECT_EQ(network.names, Names{"b"});
}

TEST(AccountabilityCut, AWideFanSaturatesEveryPath) {
  // Forty sources feed the outcome: forty paths of 0.02 beside its own tie.
  std::vector<std::pair<std::string, std::string>> edges;
  std::vector<std::pair<std::string, int>> nodes{{"out", 1}};
  for (int i = 0; i < 40; ++i) {
    const std::string source = "s" + std::to_string(i);
    edges.push_back({source, "out"});
    nodes.push_back({source, 1});
  }
  const BuiltNetwork built = build_cut_network(graph_of(edges, nodes));
  const CutResult cut = accountability_cut(built.network, "out");
  // Forty-one additions gather rounding error, hence a wider tolerance than for the small
  // networks.
  EXPECT_NEAR(cut.value, 0.02 * 41, 1e-12);
  // Only the outcome's side is certain: a source's tie and its link both weigh 0.02, so either can
  // be the one cut.
  EXPECT_FALSE(cut.medium_side.contains("out"));
}

TEST(ReachedSince, YieldsTheValuesAboveTheMarkByNodeName) {
  RuntimeGraph graph;
  emit_value(graph, "b", *new_number_value("x", 1, 0.1, "", "o"), "b");
  emit_value(graph, "a", *new_number_value("x", 2, 0.1, "", "o"), "a");
  emit_value(graph, "b", *new_number_value("x", 3, 0.1, "", "o"), "b");
  std::vector<std::uint64_t> records;
  for (const Value& v : reached_since(graph, 0)) records.push_back(v.record);
  // Node a comes before b, so record 2 precedes 1; within b the values keep their order.
  EXPECT_EQ(records, (std::vector<std::uint64_t>{2, 1, 3}));
  records.clear();
  // The mark itself is excluded: record 1 drops out.
  for (const Value& v : reached_since(graph, 1)) records.push_back(v.record);
  EXPECT_EQ(records, (std::vector<std::uint64_t>{2, 3}));
  // The counter holds the last number given out, so as a mark it leaves nothing above it.
  EXPECT_TRUE(reached_since(graph, graph.record).empty());
}

}  // namespace
}  // namespace sorvani::graph
