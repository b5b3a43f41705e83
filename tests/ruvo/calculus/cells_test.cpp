/*
 * Holds the pair tables, cells and refinement trees of the calculus to slower counts made straight
 * from the columns. A column gives one code per entity, and pair_status over the columns is the
 * yardstick: two different nonzero codes certify a pair, zero against a nonzero code leaves it
 * open, and equal codes say nothing. Tables are made by applying columns in turn, from scratch, or
 * by recomputing one entity after its codes change. For that last way the old codes have to be
 * saved before the column is written. Trees are refined first and tallied afterwards, since
 * regimes and targets come from the tally.
 */
#include "calculus/cells.h"

#include <gtest/gtest.h>

#include "calculus/code_index.h"
#include "calculus/live_cells.h"

#include <random>

namespace ruvo::calculus {
namespace {

using Members = std::vector<std::uint64_t>;

// Holds the columns and the views the operations take.
struct ColumnSet {
  // The views look into these columns, so a code written in place is seen by the next call that
  // takes all(). A column must not be resized or replaced once its view is made, and a copied set
  // would hold views of the first set's columns.
  std::vector<Column> columns;
  std::vector<ColumnView> views;

  // The views are made in the body, after the list has moved into the member, so that they look at
  // the member and not at the parameter.
  explicit ColumnSet(std::vector<Column> list) : columns(std::move(list)) {
    for (const Column& c : columns) views.emplace_back(c);
  }
  Columns all() const { return views; }
};

// Counts the statuses the columns give pair by pair, the slow way, to hold
// the running totals and degrees to.
void expect_consistent(const PairTable& table, Columns columns) {
  // The status itself is the index, which relies on indiscernible, open and certified being 0, 1
  // and 2 in that order.
  std::uint64_t counts[3] = {0, 0, 0};
  std::vector<std::uint32_t> open(table.n, 0), indiscernible(table.n, 0);
  for (std::uint64_t i = 0; i < table.n; ++i) {
    for (std::uint64_t j = i + 1; j < table.n; ++j) {
      const std::uint8_t s = pair_status(columns, i, j);
      ++counts[s];
      // The commas keep both increments under the if. A pair counts at both its entities, so the
      // degrees add up to twice the number of pairs.
      if (s == kOpen) ++open[i], ++open[j];
      if (s == kIndiscernible) ++indiscernible[i], ++indiscernible[j];
    }
  }
  EXPECT_EQ(table.indiscernible, counts[0]);
  EXPECT_EQ(table.open, counts[1]);
  EXPECT_EQ(table.certified, counts[2]);
  EXPECT_EQ(table.open_degree, open);
  EXPECT_EQ(table.indiscernible_degree, indiscernible);
}

// Follows entity e's change with an index of the codes made now.
void recompute_now(PairTable& table, Columns columns, std::uint64_t e, std::span<const Code> before,
                   std::vector<CertifiedFlip>* flips = nullptr) {
  recompute_entity_pairs(table, index_codes(columns, table.n), columns, e, before, flips);
}

// Per column, the sets of items holding each code, empty sets left out.
std::vector<std::map<Code, Bits>> holders_of(const CodeIndex& index) {
  std::vector<std::map<Code, Bits>> out(index.columns.size());
  for (std::size_t k = 0; k < index.columns.size(); ++k) {
    for (const CodeHolders& holders : index.columns[k]) {
      if (std::any_of(holders.bits.begin(), holders.bits.end(), [](std::uint64_t w) { return w != 0; })) {
        out[k][holders.code] = holders.bits;
      }
    }
  }
  return out;
}

// Without pairs the value is 1 rather than a division by zero. No entities give no cells, one
// entity gives one cell, and the tree is a leaf in both cases even with a target of 0.99.
TEST(RuvoCells, NoPairsBelowTwoEntities) {
  for (std::uint64_t n : {0u, 1u}) {
    const PairTable table = new_pair_table(n);
    EXPECT_EQ(table.certified + table.open + table.indiscernible, 0u);
    EXPECT_EQ(table_value(table), 1.0);
    EXPECT_EQ(group_members_by_value({}, n).size(), n);
    TreeNode root = refine_cells({}, Members(n, 0), 0, 0);
    tally_node_pairs(root, 0.99);
    EXPECT_EQ(root.regime, Regime::Leaf);
  }
}

// Four entities make 4 * 3 / 2 = 6 pairs and each entity has 3 partners. None is certified, so the
// value is 0, and the leaf simply keeps the target handed to the root.
TEST(RuvoCells, WithoutFacetsEveryPairIsIndiscernibleInOneCell) {
  const PairTable table = new_pair_table(4);
  EXPECT_EQ(table.indiscernible, 6u);
  EXPECT_EQ(table.indiscernible_degree, (std::vector<std::uint32_t>{3, 3, 3, 3}));
  EXPECT_EQ(table_value(table), 0.0);
  EXPECT_EQ(group_members_by_value({}, 4), (std::vector<Members>{{0, 1, 2, 3}}));
  TreeNode root = refine_cells({}, {0, 1, 2, 3}, 0, 0);
  tally_node_pairs(root, 0.5);
  EXPECT_FALSE(root.facet);
  EXPECT_EQ(root.regime, Regime::Leaf);
  EXPECT_EQ(root.target, 0.5);
}

TEST(RuvoCells, PairStatusFollowsEveryColumn) {
  struct Case {
    const char* name;
    std::vector<Column> columns;  // two entities
    std::uint8_t status;
  };
  // The mixed cases fix the precedence: certified wins over open in either order of the columns,
  // and an equal column does not take an open pair back to indiscernible.
  const std::vector<Case> cases = {
      {"equal codes", {{4, 4}}, kIndiscernible},
      {"all zero", {{0, 0}}, kIndiscernible},
      {"one code missing", {{0, 5}}, kOpen},
      {"two codes differ", {{3, 4}}, kCertified},
      {"open then certified", {{0, 5}, {3, 4}}, kCertified},
      {"certified then open", {{3, 4}, {0, 5}}, kCertified},
      {"open then equal", {{0, 7}, {2, 2}}, kOpen},
  };
  // The one pair's status, as a table of two entities counts it.
  const auto counted = [](const PairTable& table) {
    // Two entities make a single pair, so one of the three totals is 1 and names its status.
    return table.certified == 1 ? kCertified : table.open == 1 ? kOpen : kIndiscernible;
  };
  for (const Case& c : cases) {
    const ColumnSet set(c.columns);
    EXPECT_EQ(pair_status(set.all(), 0, 1), c.status) << c.name;
    // The status must not depend on which entity is named first.
    EXPECT_EQ(pair_status(set.all(), 1, 0), c.status) << c.name;
    PairTable applied = new_pair_table(2);
    for (std::size_t k = 0; k < set.views.size(); ++k) {
      // The columns passed alongside are those applied earlier, without the new one: for k = 1
      // that is column 0 alone.
      apply_facet_column(applied, set.all().first(k), set.views[k]);
    }
    EXPECT_EQ(counted(applied), c.status) << c.name;
    EXPECT_EQ(counted(value_from_triples(2, set.all())), c.status) << c.name;
    // Entity 1 had entity 0's codes, so the pair was indiscernible.
    PairTable recomputed = new_pair_table(2);
    // A new table counts the pair as indiscernible, which is only true if both entities had the
    // same codes. Giving entity 1 the codes of entity 0 as its old ones makes the table and before
    // agree.
    std::vector<Code> before;
    for (const Column& column : c.columns) before.push_back(column[0]);
    recompute_now(recomputed, set.all(), 1, before);
    EXPECT_EQ(counted(recomputed), c.status) << c.name;
    expect_consistent(applied, set.all());
    expect_consistent(recomputed, set.all());
  }
}

// The three columns take the pair from open (0 against 5) to certified (3 against 4), and the
// equal codes 6 and 6 then leave it there. Recomputing looks at the codes as they now are, so it
// can also lower a status.
TEST(RuvoCells, ApplyingNeverLowersButRecomputingDoes) {
  ColumnSet set({{0, 5}, {3, 4}, {6, 6}});
  PairTable table = new_pair_table(2);
  apply_facet_column(table, set.all().first(0), set.views[0]);
  EXPECT_EQ(table.open, 1u);
  apply_facet_column(table, set.all().first(1), set.views[1]);
  EXPECT_EQ(table.certified, 1u);
  apply_facet_column(table, set.all().first(2), set.views[2]);
  EXPECT_EQ(table.certified, 1u);

  // After more reading entity 0 shows 5 in the first column and 7 in the
  // second: still certified there. Then entity 1 shows 7 as well, and
  // nothing separates the two any more.
  set.columns[0][0] = 5;
  set.columns[1][0] = 7;
  // The old codes cover every column, also the third, where entity 0 keeps its 6. The table still
  // counts the pair by these codes, so they must match what it last saw.
  recompute_now(table, set.all(), 0, std::vector<Code>{0, 3, 6});
  EXPECT_EQ(table.certified, 1u);
  set.columns[1][1] = 7;
  recompute_now(table, set.all(), 1, std::vector<Code>{5, 4, 6});
  EXPECT_EQ(table.indiscernible, 1u);
  EXPECT_EQ(table.indiscernible_degree, (std::vector<std::uint32_t>{1, 1}));
  expect_consistent(table, set.all());
}

TEST(RuvoCells, InertColumns) {
  struct Case {
    const char* name;
    Column before;  // applied first
    Column column;
    bool inert;
  };
  // A column is inert when it raises no pair's status. After {0, 5, 5}, the column {0, 7, 7} again
  // sets zero against a value and changes nothing, while {7, 9, 9} sets 7 against 9 and certifies
  // the two open pairs.
  const std::vector<Case> cases = {
      {"all codes equal", {0, 0, 0}, {2, 2, 2}, true},
      {"all zero", {0, 0, 0}, {0, 0, 0}, true},
      {"separates an indiscernible pair", {0, 0, 0}, {1, 1, 0}, false},
      {"open pair stays open", {0, 7, 7}, {0, 7, 7}, true},
      {"open pair 0 and 7 again", {0, 5, 5}, {0, 7, 7}, true},
      {"open pair certified", {0, 5, 5}, {7, 9, 9}, false},
      {"certified pairs are not looked at", {1, 2, 3}, {3, 2, 1}, true},
  };
  for (const Case& c : cases) {
    const ColumnSet before({c.before});
    const ColumnSet after({c.before, c.column});
    PairTable table = new_pair_table(3);
    apply_facet_column(table, {}, c.before);
    // Inertness is checked in three ways that must agree: the direct question, the statuses with
    // and without the column, and the table before and after applying it.
    EXPECT_EQ(facet_is_inert(before.all(), c.column, table), c.inert) << c.name;
    bool same = true;
    for (std::uint64_t i = 0; i < 3; ++i) {
      for (std::uint64_t j = i + 1; j < 3; ++j) same = same && pair_status(before.all(), i, j) == pair_status(after.all(), i, j);
    }
    EXPECT_EQ(same, c.inert) << c.name;
    // The column goes onto a copy, because statuses_rose needs the table from before as well.
    PairTable applied = table;
    apply_facet_column(applied, before.all(), c.column);
    EXPECT_EQ(statuses_rose(table, applied), !c.inert) << c.name;
    expect_consistent(applied, after.all());
  }
  // One entity has no pair that a column could change.
  EXPECT_TRUE(facet_is_inert({}, Column{9}, new_pair_table(1)));
}

// Entities 1, 2 and 5 hold different nonzero codes, while 0 and 3 hold zero and so certify with
// nobody. The members are given out of order to show that the pairs still come out sorted, as with
// {5, 2} giving (2, 5).
TEST(RuvoCells, CertifiedPairsAmongMembersComeSmallerFirst) {
  const ColumnSet set({{0, 1, 2, 0, 0, 3}, {0, 0, 0, 0, 0, 0}});
  EXPECT_EQ(certified_pairs_among(set.all(), Members{5, 2}), (PairList{{2, 5}}));
  EXPECT_EQ(certified_pairs_among(set.all(), Members{5, 1, 2, 0}), (PairList{{1, 2}, {1, 5}, {2, 5}}));
  EXPECT_EQ(certified_pairs_among(set.all(), Members{0, 3}), PairList{});
}

// Zero counts as a code of its own here, so entity 2 stands apart from {0, 1} although its pairs
// with them are merely open. With two columns the signatures are (1, 0), (2, 0), (1, 5), (2, 0)
// and (0, 0), and only entities 1 and 3 share one.
TEST(RuvoCells, CellsAreGroupsOfEqualSignaturesByFirstMember) {
  const ColumnSet one({{1, 1, 0}});
  EXPECT_EQ(group_members_by_value(one.all(), 3), (std::vector<Members>{{0, 1}, {2}}));
  const ColumnSet two({{1, 2, 1, 2, 0}, {0, 0, 5, 0, 0}});
  EXPECT_EQ(group_members_by_value(two.all(), 5), (std::vector<Members>{{0}, {1, 3}, {2}, {4}}));
}

// Splitting {0, 1, 2} into {0, 1} and {2} leaves 2 * 1 = 2 cross pairs, both with a zero on one
// side and therefore open. The pair (0, 1) stays inside a child and is in neither cross count.
TEST(RuvoCells, SplitCountsCrossPairs) {
  const ColumnSet set({{1, 1, 0}});
  PairTable table = new_pair_table(3);
  apply_facet_column(table, {}, set.columns[0]);
  EXPECT_EQ(table.open, 2u);
  TreeNode root = refine_cells(set.all(), {0, 1, 2}, 0, 0);
  EXPECT_EQ(root.facet, 0u);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].members, (Members{0, 1}));
  EXPECT_EQ(root.children[1].members, (Members{2}));
  EXPECT_EQ(root.children[1].depth, 1u);
  EXPECT_EQ(root.cross_cert, 0u);
  EXPECT_EQ(root.cross_open, 2u);
}

TEST(RuvoCells, TargetsAndRegimes) {
  struct Case {
    const char* name;
    std::vector<Column> columns;
    double theta;
    Regime regime;
    // What the children must reach for the node to meet theta, (theta - a) / w. For theta 0.9 that
    // is (0.9 - 0.667) / 0.333 = 0.7. For 1.5 it would be 2.5, beyond what shares can reach, so 1
    // is expected. With w = 0 there is nothing to ask of the children and the target is 0.
    double child_target;
  };
  // Four members in two children of two, every cross pair certified:
  // a = 4/6, w = 2/6. Three single members after a split, two cross pairs
  // certified (one by a later column) and one open: a = 2/3, w = 0.
  const std::vector<Case> cases = {
      {"satisfied by the cross pairs", {{1, 1, 2, 2}}, 0.5, Regime::Satisfied, 0.0},
      {"feasible through the children", {{1, 1, 2, 2}}, 0.9, Regime::Feasible, (0.9 - 4.0 / 6) / (2.0 / 6)},
      {"beyond reach", {{1, 1, 2, 2}}, 1.5, Regime::Infeasible, 1.0},
      {"no pairs within", {{1, 2, 0}, {5, 0, 6}}, 0.9, Regime::Infeasible, 0.0},
      {"met by two of three", {{1, 2, 0}, {5, 0, 6}}, 0.6, Regime::Satisfied, 0.0},
  };
  for (const Case& c : cases) {
    const ColumnSet set(c.columns);
    const std::uint64_t n = c.columns[0].size();
    Members all(n);
    for (std::uint64_t e = 0; e < n; ++e) all[e] = e;
    TreeNode root = refine_cells(set.all(), all, 0, 0);
    tally_node_pairs(root, c.theta);
    EXPECT_EQ(root.regime, c.regime) << c.name;
    // The cases with three members split into single entities, those with four into two pairs.
    EXPECT_EQ(root.children.size(), n == 3 ? 3u : 2u) << c.name;
    for (const TreeNode& child : root.children) EXPECT_DOUBLE_EQ(child.target, c.child_target) << c.name;
  }
  const ColumnSet set({{1, 1, 2, 2}});
  // This tree is not tallied, so the shares must follow from the counts that refine_cells makes
  // itself.
  const TreeNode root = refine_cells(set.all(), {0, 1, 2, 3}, 0, 0);
  const NodeShares shares = node_shares(root);
  EXPECT_DOUBLE_EQ(shares.a, 4.0 / 6);
  EXPECT_DOUBLE_EQ(shares.o, 0.0);
  EXPECT_DOUBLE_EQ(shares.w, 2.0 / 6);
}

TEST(RuvoCells, AFacetOnWhichANodeAgreesIsSkipped) {
  // Facet 1 splits the root; facet 0 never shows in the tree below it,
  // and facet 2 splits the child {0, 1}.
  const ColumnSet set({{3, 3, 3, 3}, {1, 1, 2, 2}, {4, 5, 6, 6}});
  TreeNode root = refine_cells(set.all(), {0, 1, 2, 3}, 0, 0);
  tally_node_pairs(root, 1.0);
  std::vector<const TreeNode*> nodes;
  flatten_tree_nodes(root, nodes);
  // A node comes before its children, and a child's whole subtree before the next sibling, which
  // is why {0} and {1} stand ahead of {2, 3}. That last cell agrees on all three facets and so
  // remains a leaf.
  ASSERT_EQ(nodes.size(), 5u);  // root, {0,1}, {0}, {1}, {2,3}
  EXPECT_EQ(nodes[0]->facet, 1u);
  EXPECT_EQ(nodes[1]->members, (Members{0, 1}));
  EXPECT_EQ(nodes[1]->facet, 2u);
  EXPECT_EQ(nodes[2]->members, (Members{0}));
  EXPECT_EQ(nodes[3]->members, (Members{1}));
  EXPECT_EQ(nodes[4]->members, (Members{2, 3}));
  EXPECT_FALSE(nodes[4]->facet);
  // A leaf's empty facet also differs from an optional holding 0, so leaves pass this check too.
  for (const TreeNode* node : nodes) EXPECT_NE(node->facet, std::optional<std::uint64_t>(0));
}

// The table against one made from the columns, and both against the
// statuses pair by pair.
void check_against_fresh(const PairTable& table, Columns views, std::uint64_t n) {
  const PairTable fresh = value_from_triples(n, views);
  EXPECT_EQ(table.open_degree, fresh.open_degree);
  EXPECT_EQ(table.indiscernible_degree, fresh.indiscernible_degree);
  EXPECT_EQ(table.certified, fresh.certified);
  expect_consistent(table, views);
  expect_consistent(fresh, views);
  // A pair is indiscernible exactly when both entities have equal signatures, so the pairs inside
  // the cells must add up to the table's total.
  std::uint64_t indiscernible = 0;
  for (const auto& cell : group_members_by_value(views, n)) indiscernible += pair_count(cell.size());
  EXPECT_EQ(indiscernible, table.indiscernible);
}

// Random columns applied one by one, then entities recomputed after their
// codes change, the code index and the cells kept alongside: the running
// table always equals one made from scratch, the index and the cells those
// made afresh.
TEST(RuvoCells, RunningTableMatchesATableMadeFromTheColumns) {
  // One entity has no pairs, 23 fit within one 64-bit word of a holder set, 64 fill it exactly and
  // 130 reach into a third word.
  for (const std::uint64_t n : {1u, 23u, 64u, 130u}) {
    SCOPED_TRACE(std::to_string(n) + " entities");
    std::mt19937_64 random(7 + n);
    std::vector<Column> columns;
    PairTable table = new_pair_table(n);
    for (int round = 0; round < 6; ++round) {
      Column column(n);
      for (Code& code : column) code = random() % 4;
      {
        // These views cover the earlier columns only, as the new one is passed on its own. The
        // views used for the changes are made after push_back and include it.
        const std::vector<ColumnView> applied(columns.begin(), columns.end());
        apply_facet_column(table, applied, column);
      }
      columns.push_back(column);
      std::vector<ColumnView> views(columns.begin(), columns.end());
      CodeIndex index = index_codes(views, n);
      LiveCells cells = live_cells(views, n);
      for (int change = 0; change < 12; ++change) {
        const std::uint64_t e = random() % n;
        std::vector<Code> before;
        for (const Column& c : columns) before.push_back(c[e]);
        const std::size_t k = random() % columns.size();
        columns[k][e] = random() % 4;
        // The order matters: the column already has the new code, but the index still has e under
        // before[k]. Only then does recode_item move e within the index, from the old code to the
        // new.
        recompute_entity_pairs(table, index, views, e, before);
        recode_item(index, k, e, before[k], columns[k][e]);
        // One draw in four repeats the old code. The signature is then unchanged, and e stays in
        // its cell.
        if (columns[k][e] != before[k]) move_to_cell(cells, views, e);
      }
      EXPECT_EQ(holders_of(index), holders_of(index_codes(views, n)));
      std::vector<Members> live;
      for (std::size_t c = 0; c < cells.members.size(); ++c) {
        // A cell that lost its last member may keep its empty slot, since cell_of refers to cells
        // by position. A grouping made afresh has no such slots, so they are skipped.
        if (cells.members[c].empty()) continue;
        live.push_back(cells.members[c]);
        for (std::uint64_t e : cells.members[c]) EXPECT_EQ(cells.cell_of[e], c);
      }
      // Kept cells may stand in any order. Cells share no members, so sorting them orders them by
      // first member, as group_members_by_value does.
      std::sort(live.begin(), live.end());
      EXPECT_EQ(live, group_members_by_value(views, n));
      check_against_fresh(table, views, n);
    }
  }
}

// Every node's counts against the statuses of its pairs, one by one.
void expect_counts_of_pairs(const TreeNode& node, Columns columns) {
  // For each position in node.members, the child holding that member. The binary search below
  // needs the members in ascending order.
  std::vector<std::size_t> child_of(node.members.size(), 0);
  for (std::size_t c = 0; c < node.children.size(); ++c) {
    for (std::uint64_t e : node.children[c].members) {
      child_of[std::lower_bound(node.members.begin(), node.members.end(), e) - node.members.begin()] = c;
    }
  }
  std::uint64_t certified = 0, cross_cert = 0, cross_open = 0;
  for (std::size_t i = 0; i < node.members.size(); ++i) {
    for (std::size_t j = i + 1; j < node.members.size(); ++j) {
      const bool is_certified = pair_status(columns, node.members[i], node.members[j]) == kCertified;
      certified += is_certified;
      if (node.children.empty() || child_of[i] == child_of[j]) continue;
      // A cross pair that is not certified must be open: members of different children have
      // different codes on the node's facet, so they cannot be indiscernible.
      ++(is_certified ? cross_cert : cross_open);
    }
  }
  EXPECT_EQ(node.certified, certified);
  EXPECT_EQ(node.cross_cert, cross_cert);
  EXPECT_EQ(node.cross_open, cross_open);
  for (const TreeNode& child : node.children) expect_counts_of_pairs(child, columns);
}

// Two trees alike node by node: members, split, counts, children in order.
void expect_same_tree(const TreeNode& got, const TreeNode& want) {
  // An ASSERT leaves only this call, not the test, so callers have to look for failures
  // themselves. The check on the number of children below keeps the loop from indexing past the
  // end.
  ASSERT_EQ(got.members, want.members);
  EXPECT_EQ(got.facet, want.facet);
  EXPECT_EQ(got.depth, want.depth);
  EXPECT_EQ(got.certified, want.certified);
  EXPECT_EQ(got.cross_cert, want.cross_cert);
  EXPECT_EQ(got.cross_open, want.cross_open);
  ASSERT_EQ(got.children.size(), want.children.size());
  for (std::size_t c = 0; c < got.children.size(); ++c) expect_same_tree(got.children[c], want.children[c]);
}

TEST(RuvoCells, ATreeMadeFromTheLastOneEqualsOneBuiltWhole) {
  // Entities move one or a few at a time, codes appearing (0 to a value),
  // changing or, rarely, vanishing, as when more channels are read: after
  // every batch the updated tree is the tree built afresh.
  struct Case {
    std::uint64_t n;
    std::size_t facets;
    Code values;
    std::size_t batch;
  };
  for (const Case c : {Case{2, 1, 2, 1}, Case{9, 2, 3, 1}, Case{70, 3, 3, 2}, Case{150, 5, 4, 1}, Case{150, 4, 2, 7}}) {
    SCOPED_TRACE("n " + std::to_string(c.n) + ", batch " + std::to_string(c.batch));
    std::mt19937_64 random(c.n * 31 + c.batch);
    std::vector<Column> columns(c.facets, Column(c.n, 0));
    for (Column& column : columns) {
      for (Code& code : column) code = random() % 3 == 0 ? 1 + random() % c.values : 0;
    }
    ColumnSet set(columns);
    PairTable table = value_from_triples(c.n, set.all());
    Members everyone(c.n);
    for (std::uint64_t e = 0; e < c.n; ++e) everyone[e] = e;
    TreeNode tree = refine_cells(set.all(), everyone, 0, 0);
    expect_counts_of_pairs(tree, set.all());
    for (int round = 0; round < 40; ++round) {
      // Both lists start empty each round, because they describe the changes since the tree was
      // last updated.
      std::vector<std::uint64_t> moved;
      std::vector<CertifiedFlip> flips;
      for (std::size_t b = 0; b < c.batch; ++b) {
        // The same entity can be drawn twice in a batch, so moved may hold duplicates and the
        // flips may undo one another.
        const std::uint64_t e = random() % c.n;
        std::vector<Code> before;
        for (Column& column : set.columns) {
          // The old code is saved before the write. Half of the codes are drawn anew, and one in
          // eight of those becomes 0.
          before.push_back(column[e]);
          if (random() % 2 == 0) column[e] = random() % 8 == 0 ? 0 : 1 + random() % c.values;
        }
        // The table follows each move at once, so the next move in the batch starts from a table
        // that matches the columns. The flips gather over the whole batch.
        recompute_now(table, set.all(), e, before, &flips);
        moved.push_back(e);
      }
      // The old tree still describes the columns before the batch, while the columns and the table
      // are already past it. The moved entities and the flips carry the difference.
      tree = update_refinement(set.all(), std::move(tree), moved, flips, table);
      const TreeNode fresh = refine_cells(set.all(), everyone, 0, 0);
      expect_same_tree(tree, fresh);
      expect_counts_of_pairs(fresh, set.all());
      // Each round builds on the last tree, so after a first mismatch the later rounds would only
      // repeat it.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(RuvoCells, CountingWithoutATableGivesTheTablesCounts) {
  // Few values give many equal signatures (cells of several members),
  // more values mostly single ones.
  for (const Code values : {Code{1}, Code{2}, Code{5}}) {
    for (const std::uint64_t n : {0u, 1u, 2u, 40u, 130u}) {
      std::mt19937_64 random(n * 7 + values);
      std::vector<Column> columns(3, Column(n, 0));
      for (Column& column : columns) {
        for (Code& code : column) code = random() % 3 == 0 ? 0 : 1 + random() % values;
      }
      const ColumnSet set(columns);
      const PairTable table = value_from_triples(n, set.all());
      std::uint64_t individuated = 0;
      // The sum is taken before the comparison, so this adds 1 for an entity with no open and no
      // indiscernible partner. A lone entity counts as individuated.
      for (std::uint64_t e = 0; e < n; ++e) individuated += table.open_degree[e] + table.indiscernible_degree[e] == 0;
      const CertifiedCount count = count_certified(n, set.all());
      expect_consistent(table, set.all());
      EXPECT_EQ(count.certified, table.certified) << n << " entities, " << values << " values";
      EXPECT_EQ(count.individuated, individuated) << n << " entities, " << values << " values";
    }
  }
}

// An open pair is unsettled when every column that tells its two codes
// apart lacks the code of an exhausted entity; counted at both entities.
TEST(RuvoCells, UnsettledOpenPairsAreThoseOnlyExhaustedEntitiesCouldSettle) {
  for (const std::uint64_t n : {0u, 2u, 9u, 60u}) {
    std::mt19937_64 random(n * 13 + 1);
    std::vector<Column> columns(3, Column(n, 0));
    for (Column& column : columns) {
      for (Code& code : column) code = random() % 2 == 0 ? 0 : 1 + random() % 2;
    }
    std::vector<bool> exhausted(n);
    for (std::uint64_t e = 0; e < n; ++e) exhausted[e] = random() % 3 != 0;
    const ColumnSet set(columns);
    std::vector<std::uint64_t> expected(n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i + 1; j < n; ++j) {
        if (pair_status(set.all(), i, j) != kOpen) continue;
        bool settles = false;
        for (const Column& column : columns) {
          if (column[i] == column[j]) continue;
          // In an open pair, two codes that differ are a zero and a value. The entity with the
          // zero is the one that could still gain a code, so one such entity that is not exhausted
          // is enough to settle the pair.
          settles = settles || !exhausted[column[i] == 0 ? i : j];
        }
        if (!settles) ++expected[i], ++expected[j];
      }
    }
    EXPECT_EQ(unsettled_open_pairs(set.all(), exhausted), expected) << n << " entities";
  }
  const ColumnSet one({{0, 4, 0}});
  // Entity 0 lacks the code and is exhausted, so its pair with 1 is unsettled and counts at both.
  // Entity 2 lacks it too but is not exhausted, so (1, 2) can settle. Entities 0 and 2 are
  // indiscernible, not open.
  EXPECT_EQ(unsettled_open_pairs(one.all(), {true, false, false}), (std::vector<std::uint64_t>{1, 1, 0}));
}

}  // namespace
}  // namespace ruvo::calculus
