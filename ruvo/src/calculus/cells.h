#pragma once
// The arithmetic of telling entities apart. Every committed facet gives a
// column of codes, one per entity (0: nothing witnessed; otherwise compared
// for equality only). From the columns every unordered pair of entities is
// certified (some column gives both a code and the codes differ), open (not
// certified, but some column differs where one code is 0) or indiscernible
// (equal codes everywhere). A pair's status is thus a function of the
// columns, and nothing stores it: the pair table keeps only the running
// totals and the per-entity degrees, so memory grows with the entities, not
// with their pairs, and nothing ever has to count pairs. The cells are the
// groups of mutually indiscernible entities, and the refinement tree says
// node by node whether the wanted share of certified pairs is still
// reachable.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::calculus {

using Code = std::uint64_t;
// One code per entity, in entity order.
using Column = std::vector<Code>;
using ColumnView = std::span<const Code>;
// The columns of the committed facets, in commit order.
using Columns = std::span<const ColumnView>;

// Statuses only rank: a pair's status never stands below what any one
// column gives it.
enum PairStatus : std::uint8_t { kIndiscernible = 0, kOpen = 1, kCertified = 2 };

// The statuses that a list of columns gives, counted: every operation that
// changes it is told the columns it was kept for.
struct PairTable {
  std::vector<std::uint32_t> open_degree;
  std::vector<std::uint32_t> indiscernible_degree;
  std::uint64_t n = 0;
  std::uint64_t certified = 0;
  std::uint64_t open = 0;
  std::uint64_t indiscernible = 0;
};

// n(n-1)/2.
std::uint64_t pair_count(std::uint64_t n);
// Certified pairs over all pairs; 1.0 when there are none.
double table_value(const PairTable& table);
// The status the columns give pair {i, j}.
std::uint8_t pair_status(Columns columns, std::uint64_t i, std::uint64_t j);

// Every pair indiscernible.
PairTable new_pair_table(std::uint64_t n);
// A fresh table holding the statuses the columns give.
PairTable value_from_triples(std::uint64_t n, Columns columns);
// A pair whose certified status changed: +1 when it became certified, -1
// when it stopped being so.
struct CertifiedFlip {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  int delta = 0;
};

// What a table of the columns would count, without the table: the
// certified pairs, and the entities certified against every other one.
struct CertifiedCount {
  std::uint64_t certified = 0;
  std::uint64_t individuated = 0;
};
// Entities with equal codes everywhere are compared once, as their cell.
CertifiedCount count_certified(std::uint64_t n, Columns columns);

// Follows the pairs of entity `e` after its codes changed: `before` holds
// its codes as the table last saw them, one per column, and `columns` the
// codes now; `index` holds the codes of every other entity (e's own are
// not looked at). Statuses may fall as well as rise (codes change when
// more of an entity is read). With `flips`, every change of a certified
// status is appended to it.
struct CodeIndex;
void recompute_entity_pairs(PairTable& table, const CodeIndex& index, Columns columns, std::uint64_t e,
                            std::span<const Code> before, std::vector<CertifiedFlip>* flips = nullptr);
// Adds a column to the table kept for `applied`: raises the statuses the
// column separates; never lowers one.
void apply_facet_column(PairTable& table, Columns applied, ColumnView codes);
// True when applying the column would change no status.
bool facet_is_inert(Columns applied, ColumnView codes, const PairTable& table);
// True when `after`, made from `before` by applying a column, has a status
// that `before` did not.
bool statuses_rose(const PairTable& before, const PairTable& after);

// Per entity, its open pairs that reading more cannot settle: wherever the
// two codes differ, the entity without a code is exhausted (it has nothing
// left to read). `exhausted` has one flag per entity.
std::vector<std::uint64_t> unsettled_open_pairs(Columns columns, const std::vector<bool>& exhausted);

// Pairs of entity indices, smaller first, ascending.
using PairList = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
// The pairs of the members (in any order) that some column certifies.
PairList certified_pairs_among(Columns columns, std::span<const std::uint64_t> members);

// Entities with equal codes in every column, as ascending member lists,
// ordered by their smallest member. No cell for n = 0.
std::vector<std::vector<std::uint64_t>> group_members_by_value(Columns columns, std::uint64_t n);

// The same cells in three flat lists, made without one allocation per
// cell: the loop works them out again after every change of a code.
struct CellPartition {
  std::vector<std::uint64_t> cell_of;  // per entity, its cell
  std::vector<std::uint64_t> members;  // cell 0's members, then cell 1's, ...
  std::vector<std::uint64_t> start;    // cell c is members[start[c]] .. members[start[c + 1] - 1]

  std::size_t size() const { return start.empty() ? 0 : start.size() - 1; }
  std::span<const std::uint64_t> cell(std::size_t c) const {
    return std::span(members).subspan(start[c], start[c + 1] - start[c]);
  }
};
CellPartition partition_cells(Columns columns, std::uint64_t n);

// A hash of the entity's codes in every column (equal codes, equal hash),
// and whether two entities have equal codes everywhere.
std::uint64_t signature_hash(Columns columns, std::uint64_t e);
bool same_signature(Columns columns, std::uint64_t a, std::uint64_t b);

enum class Regime : std::uint8_t { Leaf = 0, Satisfied = 1, Feasible = 2, Infeasible = 3 };
// "leaf", "satisfied", "feasible", "infeasible".
std::string_view regime_name(Regime regime);

struct TreeNode {
  std::optional<std::uint64_t> facet;  // the column this node is split on
  std::vector<std::uint64_t> members;  // ascending
  std::vector<TreeNode> children;      // one per distinct code, in order of first appearance
  std::uint64_t depth = 0;
  std::uint64_t certified = 0;   // pairs among the members that are certified
  std::uint64_t cross_cert = 0;  // pairs across children that are certified
  std::uint64_t cross_open = 0;  // pairs across children that are not
  double target = 0.0;
  Regime regime = Regime::Leaf;
};

// The node's pairs across children, within children and in all, and the
// shares a, o and w (all 0 for fewer than two members).
struct NodeShares {
  double a = 0.0;
  double o = 0.0;
  double w = 0.0;
};
std::uint64_t node_pairs(const TreeNode& node);
std::uint64_t within_pairs(const TreeNode& node);
NodeShares node_shares(const TreeNode& node);

// The node for `members`, split on the first column from `first` on which
// they do not all agree, with its whole subtree. Its counts come from the
// columns: a pair across two children is certified by the split column
// when neither code is 0, and otherwise only by another column.
TreeNode refine_cells(Columns columns, std::vector<std::uint64_t> members, std::uint64_t first,
                      std::uint64_t depth);
// The tree refine_cells would give now for every entity (members 0..n-1,
// from column 0), made from `old`, the tree built before the entities in
// `moved` changed codes, `flips` being every certified status change
// since: a subtree without a moved member is kept whole, a node split as
// before has its certified pairs corrected by the flips among its old
// members and by the pairs of the moved entities that left or joined it,
// and only a node split otherwise is counted afresh. The work thus follows
// the paths of the moved entities, not the whole tree. The table is the
// one kept for the columns.
TreeNode update_refinement(Columns columns, TreeNode old, std::span<const std::uint64_t> moved,
                           std::span<const CertifiedFlip> flips, const PairTable& table);

// Gives the node the target share `target` and passes targets down.
void tally_node_pairs(TreeNode& node, double target);
// The node, then its descendants in pre-order.
void flatten_tree_nodes(const TreeNode& node, std::vector<const TreeNode*>& out);

}  // namespace ruvo::calculus
