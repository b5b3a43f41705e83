#include "calculus/cells.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace ruvo::calculus {
namespace {

// The tolerance of the target comparisons, added on the right-hand side.
constexpr double kTargetSlack = 1e-12;

// What one column says about a pair with these two codes.
std::uint8_t column_status(Code a, Code b) {
  if (a == b) return kIndiscernible;
  return a != 0 && b != 0 ? kCertified : kOpen;
}

void adjust_pair_counts(PairTable& table, std::uint64_t i, std::uint64_t j, std::uint8_t status, int delta) {
  switch (status) {
    case kCertified:
      table.certified += delta;
      break;
    case kOpen:
      table.open += delta;
      table.open_degree[i] += delta;
      table.open_degree[j] += delta;
      break;
    default:
      table.indiscernible += delta;
      table.indiscernible_degree[i] += delta;
      table.indiscernible_degree[j] += delta;
      break;
  }
}

void flip_certified(PairTable& table, std::uint64_t i, std::uint64_t j) {
  table.certified_with[i * table.row_words + j / 64] ^= std::uint64_t{1} << (j % 64);
  table.certified_with[j * table.row_words + i / 64] ^= std::uint64_t{1} << (i % 64);
}

void store_status(PairTable& table, std::uint64_t index, std::uint64_t i, std::uint64_t j, std::uint8_t status) {
  const std::uint8_t old = table.status[index];
  table.status[index] = status;
  if ((old == kCertified) != (status == kCertified)) flip_certified(table, i, j);
  adjust_pair_counts(table, i, j, old, -1);
  adjust_pair_counts(table, i, j, status, +1);
}

// The index of the pair (i, i+1): the first of row i.
std::uint64_t row_start(std::uint64_t n, std::uint64_t i) { return i * (2 * n - i - 1) / 2; }

std::uint8_t status_from_columns(Columns columns, std::uint64_t i, std::uint64_t j) {
  std::uint8_t status = kIndiscernible;
  for (ColumnView column : columns) {
    status = std::max(status, column_status(column[i], column[j]));
    if (status == kCertified) break;
  }
  return status;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The hardware count where the processor has it; the same count either way.
#define RUVO_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define RUVO_POPCOUNT_CLONES
#endif

RUVO_POPCOUNT_CLONES
std::uint64_t count_common_bits(const std::uint64_t* row, const std::uint64_t* mask, std::uint64_t words) {
  std::uint64_t count = 0;
  for (std::uint64_t w = 0; w < words; ++w) count += std::popcount(row[w] & mask[w]);
  return count;
}

// certified_among with a caller's mask of row_words zero words, left zero.
std::uint64_t certified_among_masked(const PairTable& table, std::span<const std::uint64_t> members,
                                     std::vector<std::uint64_t>& mask) {
  if (members.size() < 2) return 0;
  for (std::uint64_t e : members) mask[e / 64] |= std::uint64_t{1} << (e % 64);
  std::uint64_t twice = 0;
  for (std::uint64_t e : members) {
    twice += count_common_bits(table.certified_with.data() + e * table.row_words, mask.data(), table.row_words);
  }
  for (std::uint64_t e : members) mask[e / 64] = 0;
  return twice / 2;
}

// A hash of the entity's codes in every column, for grouping equal
// signatures before they are compared whole.
std::vector<std::uint64_t> signature_hashes(Columns columns, std::uint64_t n) {
  std::vector<std::uint64_t> hashes(n, 0x84222325cbf29ce4ull);
  for (ColumnView column : columns) {
    for (std::uint64_t e = 0; e < n; ++e) {
      std::uint64_t h = hashes[e] ^ column[e];
      h *= 0x9e3779b97f4a7c15ull;
      hashes[e] = h ^ (h >> 29);
    }
  }
  return hashes;
}

bool same_signature(Columns columns, std::uint64_t a, std::uint64_t b) {
  for (ColumnView column : columns) {
    if (column[a] != column[b]) return false;
  }
  return true;
}

}  // namespace

std::uint64_t pair_count(std::uint64_t n) { return n < 2 ? 0 : n * (n - 1) / 2; }

std::uint64_t pair_index(std::uint64_t n, std::uint64_t i, std::uint64_t j) {
  if (i > j) std::swap(i, j);
  return row_start(n, i) + (j - i - 1);
}

double table_value(const PairTable& table) {
  const std::uint64_t pairs = pair_count(table.n);
  if (pairs == 0) return 1.0;
  return static_cast<double>(table.certified) / static_cast<double>(pairs);
}

std::uint8_t pair_status(const PairTable& table, std::uint64_t i, std::uint64_t j) {
  return table.status[pair_index(table.n, i, j)];
}

PairTable new_pair_table(std::uint64_t n) {
  PairTable table;
  table.n = n;
  table.status.assign(pair_count(n), kIndiscernible);
  table.open_degree.assign(n, 0);
  table.indiscernible_degree.assign(n, n == 0 ? 0 : static_cast<std::uint32_t>(n - 1));
  table.indiscernible = pair_count(n);
  table.row_words = (n + 63) / 64;
  table.certified_with.assign(n * table.row_words, 0);
  return table;
}

std::uint64_t certified_among(const PairTable& table, std::span<const std::uint64_t> members) {
  std::vector<std::uint64_t> mask(table.row_words, 0);
  return certified_among_masked(table, members, mask);
}

PairTable value_from_triples(std::uint64_t n, Columns columns) {
  PairTable table = new_pair_table(n);
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    const std::uint64_t start = row_start(n, i);
    for (std::uint64_t j = i + 1; j < n; ++j) {
      const std::uint8_t status = status_from_columns(columns, i, j);
      if (status != kIndiscernible) store_status(table, start + (j - i - 1), i, j, status);
    }
  }
  return table;
}

void recompute_entity_pairs(PairTable& table, Columns columns, std::uint64_t e,
                            std::vector<CertifiedFlip>* flips) {
  const std::uint64_t n = table.n;
  // Column by column over every entity: the codes are read in order, and
  // a pair's status is the largest any column gives it.
  std::vector<std::uint8_t> statuses(n, kIndiscernible);
  for (ColumnView column : columns) {
    const Code own = column[e];
    const std::uint8_t own_set = own != 0;
    // column_status without branches, so that the loop runs vectorised.
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint8_t differ = column[i] != own;
      const std::uint8_t status = differ + (differ & own_set & (column[i] != 0));
      statuses[i] = std::max(statuses[i], status);
    }
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i == e) continue;
    const std::uint64_t index = pair_index(n, e, i);
    const std::uint8_t old = table.status[index];
    if (old == statuses[i]) continue;
    store_status(table, index, std::min(e, i), std::max(e, i), statuses[i]);
    if (flips && (old == kCertified) != (statuses[i] == kCertified)) {
      flips->push_back({std::min(e, i), std::max(e, i), statuses[i] == kCertified ? 1 : -1});
    }
  }
}

void apply_facet_column(PairTable& table, ColumnView codes) {
  const std::uint64_t n = table.n;
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    const Code own = codes[i];
    const std::uint64_t start = row_start(n, i);
    for (std::uint64_t j = i + 1; j < n; ++j) {
      const std::uint8_t status = column_status(own, codes[j]);
      const std::uint64_t index = start + (j - i - 1);
      if (status > table.status[index]) store_status(table, index, i, j, status);
    }
  }
}

bool facet_is_inert(ColumnView codes, const PairTable& table) {
  const std::uint64_t n = table.n;
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    const Code own = codes[i];
    const std::uint8_t* row = table.status.data() + row_start(n, i);
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (column_status(own, codes[j]) > row[j - i - 1]) return false;
    }
  }
  return true;
}

PairList certified_pairs_among(Columns columns, std::span<const std::uint64_t> members) {
  std::vector<std::uint64_t> sorted(members.begin(), members.end());
  std::sort(sorted.begin(), sorted.end());
  PairList pairs;
  for (std::size_t a = 0; a < sorted.size(); ++a) {
    for (std::size_t b = a + 1; b < sorted.size(); ++b) {
      for (ColumnView column : columns) {
        if (column_status(column[sorted[a]], column[sorted[b]]) == kCertified) {
          pairs.emplace_back(sorted[a], sorted[b]);
          break;
        }
      }
    }
  }
  // A member given twice would give its pairs twice.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

CellPartition partition_cells(Columns columns, std::uint64_t n) {
  CellPartition cells;
  cells.cell_of.assign(n, 0);
  const std::vector<std::uint64_t> hashes = signature_hashes(columns, n);
  // Open addressing from a signature hash to the first cell opened under
  // it; further cells with the same hash (a real collision) are chained
  // behind it through `next_cell`.
  constexpr std::uint64_t kNone = UINT64_MAX;
  const std::uint64_t slots = std::bit_ceil(std::max<std::uint64_t>(2 * n, 16));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> table(slots, {0, kNone});
  std::vector<std::uint64_t> first_member;  // per cell
  std::vector<std::uint64_t> next_cell;
  for (std::uint64_t e = 0; e < n; ++e) {
    std::uint64_t slot = hashes[e] & (slots - 1);
    while (table[slot].second != kNone && table[slot].first != hashes[e]) slot = (slot + 1) & (slots - 1);
    std::uint64_t cell = table[slot].second;
    if (cell != kNone) {
      while (!same_signature(columns, first_member[cell], e) && next_cell[cell] != kNone) cell = next_cell[cell];
      if (same_signature(columns, first_member[cell], e)) {
        cells.cell_of[e] = cell;
        continue;
      }
      next_cell[cell] = first_member.size();
    } else {
      table[slot] = {hashes[e], first_member.size()};
    }
    cells.cell_of[e] = first_member.size();
    first_member.push_back(e);
    next_cell.push_back(kNone);
  }
  // Cells were opened in order of their smallest member; lay the members
  // out cell by cell, each list ascending.
  cells.start.assign(first_member.size() + 1, 0);
  for (std::uint64_t e = 0; e < n; ++e) ++cells.start[cells.cell_of[e] + 1];
  for (std::size_t c = 0; c < first_member.size(); ++c) cells.start[c + 1] += cells.start[c];
  cells.members.resize(n);
  std::vector<std::uint64_t> filled(cells.start.begin(), cells.start.end() - 1);
  for (std::uint64_t e = 0; e < n; ++e) cells.members[filled[cells.cell_of[e]]++] = e;
  return cells;
}

CertifiedCount count_certified(std::uint64_t n, Columns columns) {
  const CellPartition cells = partition_cells(columns, n);
  const std::size_t s = cells.size();
  // Per column, the code of every cell (of its first member), so that the
  // inner loop runs over adjacent codes.
  std::vector<std::vector<Code>> codes(columns.size(), std::vector<Code>(s));
  for (std::size_t k = 0; k < columns.size(); ++k) {
    for (std::size_t c = 0; c < s; ++c) codes[k][c] = columns[k][cells.cell(c).front()];
  }
  // Per cell, the entities its members are not certified against
  // (besides the other members of the cell).
  std::vector<std::uint64_t> uncertified(s, 0);
  std::vector<std::uint8_t> certified(s);
  CertifiedCount count;
  for (std::size_t a = 0; a < s; ++a) {
    std::fill(certified.begin() + a + 1, certified.end(), 0);
    for (const std::vector<Code>& column : codes) {
      const Code own = column[a];
      if (own == 0) continue;
      for (std::size_t b = a + 1; b < s; ++b) certified[b] |= (column[b] != own) & (column[b] != 0);
    }
    const std::uint64_t size_a = cells.cell(a).size();
    for (std::size_t b = a + 1; b < s; ++b) {
      const std::uint64_t size_b = cells.cell(b).size();
      if (certified[b]) {
        count.certified += size_a * size_b;
      } else {
        uncertified[a] += size_b;
        uncertified[b] += size_a;
      }
    }
  }
  for (std::size_t c = 0; c < s; ++c) {
    if (cells.cell(c).size() == 1 && uncertified[c] == 0) ++count.individuated;
  }
  return count;
}

std::vector<std::vector<std::uint64_t>> group_members_by_value(Columns columns, std::uint64_t n) {
  const CellPartition partition = partition_cells(columns, n);
  std::vector<std::vector<std::uint64_t>> cells;
  cells.reserve(partition.size());
  for (std::size_t c = 0; c < partition.size(); ++c) {
    const auto members = partition.cell(c);
    cells.emplace_back(members.begin(), members.end());
  }
  return cells;
}

std::string_view regime_name(Regime regime) {
  switch (regime) {
    case Regime::Satisfied: return "satisfied";
    case Regime::Feasible: return "feasible";
    case Regime::Infeasible: return "infeasible";
    case Regime::Leaf: break;
  }
  return "leaf";
}

std::uint64_t node_pairs(const TreeNode& node) { return pair_count(node.members.size()); }

std::uint64_t within_pairs(const TreeNode& node) {
  std::uint64_t within = 0;
  for (const TreeNode& child : node.children) within += pair_count(child.members.size());
  return within;
}

NodeShares node_shares(const TreeNode& node) {
  const std::uint64_t pairs = node_pairs(node);
  if (pairs == 0) return {};
  const double p = static_cast<double>(pairs);
  return {static_cast<double>(node.cross_cert) / p, static_cast<double>(node.cross_open) / p,
          static_cast<double>(within_pairs(node)) / p};
}

namespace {

// The first column from `first` on which the members (two or more) do not
// all agree; none for a leaf.
std::optional<std::uint64_t> split_column(Columns columns, const std::vector<std::uint64_t>& m, std::uint64_t first) {
  if (m.size() < 2) return std::nullopt;
  for (std::uint64_t split = first; split < columns.size(); ++split) {
    const ColumnView column = columns[split];
    const Code lead = column[m.front()];
    if (std::any_of(m.begin() + 1, m.end(), [&](std::uint64_t e) { return column[e] != lead; })) return split;
  }
  return std::nullopt;
}

// The members grouped by their code in the column, groups in order of
// first appearance; code 0 is a group too.
std::vector<std::vector<std::uint64_t>> groups_by_code(ColumnView column, const std::vector<std::uint64_t>& m) {
  // A column holds few distinct codes: a list is quicker than a map.
  std::vector<Code> codes;
  std::vector<std::vector<std::uint64_t>> groups;
  for (std::uint64_t e : m) {
    const std::size_t g = std::find(codes.begin(), codes.end(), column[e]) - codes.begin();
    if (g == codes.size()) {
      codes.push_back(column[e]);
      groups.emplace_back();
    }
    groups[g].push_back(e);
  }
  return groups;
}

// The node for `members`, whose certified pairs number `certified`.
TreeNode refine_node(Columns columns, std::vector<std::uint64_t> members, std::uint64_t first, std::uint64_t depth,
                     const PairTable& table, std::uint64_t certified, std::vector<std::uint64_t>& mask) {
  TreeNode node;
  node.members = std::move(members);
  node.depth = depth;
  node.certified = certified;
  const std::vector<std::uint64_t>& m = node.members;
  const std::optional<std::uint64_t> split = split_column(columns, m, first);
  if (!split) return node;
  node.facet = *split;
  std::vector<std::vector<std::uint64_t>> groups = groups_by_code(columns[*split], m);

  // The certified pairs across groups are those of the node less those
  // inside each group; the table counts over every column, not only this.
  std::vector<std::uint64_t> inside(groups.size());
  std::uint64_t within = 0;
  std::uint64_t certified_inside = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    inside[g] = certified_among_masked(table, groups[g], mask);
    certified_inside += inside[g];
    within += pair_count(groups[g].size());
  }
  node.cross_cert = certified - certified_inside;
  node.cross_open = pair_count(m.size()) - within - node.cross_cert;

  node.children.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    node.children.push_back(
        refine_node(columns, std::move(groups[g]), *split + 1, depth + 1, table, inside[g], mask));
  }
  return node;
}

}  // namespace

TreeNode refine_cells(Columns columns, std::vector<std::uint64_t> members, std::uint64_t first,
                      std::uint64_t depth, const PairTable& table) {
  std::vector<std::uint64_t> mask(table.row_words, 0);
  const std::uint64_t certified =
      members.size() == table.n ? table.certified : certified_among_masked(table, members, mask);
  return refine_node(columns, std::move(members), first, depth, table, certified, mask);
}

namespace {

struct Update {
  Columns columns;
  const PairTable& table;
  std::vector<bool> moved;  // per entity
  std::vector<std::uint64_t> moved_list;  // ascending, each once
  std::span<const CertifiedFlip> flips;
  std::vector<std::uint64_t> mask;  // row_words zero words, for certified_among_masked

  // Few moved entities are looked up in a large node; many are ticked off
  // member by member.
  bool holds_moved(const std::vector<std::uint64_t>& members) const {
    if (moved_list.size() * 16 < members.size()) {
      return std::any_of(moved_list.begin(), moved_list.end(),
                         [&](std::uint64_t e) { return std::binary_search(members.begin(), members.end(), e); });
    }
    return std::any_of(members.begin(), members.end(), [&](std::uint64_t e) { return moved[e]; });
  }

  // The certified pairs among `members`: from the old count of the same
  // members and the flips among them when there is one, else counted.
  std::uint64_t certified(const std::vector<std::uint64_t>& members, const TreeNode* same) {
    if (members.size() == table.n) return table.certified;
    if (!same) return certified_among_masked(table, members, mask);
    std::int64_t count = static_cast<std::int64_t>(same->certified);
    for (const CertifiedFlip& flip : flips) {
      if (std::binary_search(members.begin(), members.end(), flip.a) &&
          std::binary_search(members.begin(), members.end(), flip.b)) {
        count += flip.delta;
      }
    }
    return static_cast<std::uint64_t>(count);
  }

  // `old` is the node of the old tree that may hold the same members (that
  // does, when `same`), or null; it is taken over (moved from) when its
  // subtree can stay.
  TreeNode node(std::vector<std::uint64_t> members, std::uint64_t first, std::uint64_t depth, TreeNode* old,
                bool same) {
    same = same || (old && old->members == members);
    if (same && !holds_moved(members)) return std::move(*old);
    if (!same) old = nullptr;
    TreeNode node;
    node.depth = depth;
    const std::optional<std::uint64_t> split = split_column(columns, members, first);
    // A leaf's members agree in every column: no pair among them is
    // certified.
    node.certified = split ? certified(members, old) : 0;
    node.members = std::move(members);
    if (!split) return node;
    node.facet = *split;
    // The old children fit only when the old node split on the same column.
    if (old && old->facet == split) {
      children_from_old(node, *old, *split);
    } else {
      for (std::vector<std::uint64_t>& group : groups_by_code(columns[*split], node.members)) {
        node.children.push_back(this->node(std::move(group), *split + 1, depth + 1, nullptr, false));
      }
    }
    std::uint64_t within = 0;
    std::uint64_t certified_inside = 0;
    for (const TreeNode& child : node.children) {
      within += pair_count(child.members.size());
      certified_inside += child.certified;
    }
    node.cross_cert = node.certified - certified_inside;
    node.cross_open = pair_count(node.members.size()) - within - node.cross_cert;
    return node;
  }

  // The children of a node with the old node's members and split: the old
  // groups, with only the moved members taken out and put where their codes
  // now belong; a group no moved member left or joined keeps its members
  // without being looked through.
  void children_from_old(TreeNode& node, TreeNode& old, std::uint64_t split) {
    const ColumnView column = columns[split];
    struct Group {
      TreeNode* old = nullptr;
      Code code = 0;
      std::vector<std::uint64_t> leaving;
      std::vector<std::uint64_t> joining;
      bool holds_moved = false;
    };
    std::vector<Group> groups;
    std::vector<std::uint64_t> here;  // the moved members, each once
    for (TreeNode& child : old.children) {
      // A member that did not move still has the group's code; a group of
      // moved members only is made again from their codes.
      const auto kept = std::find_if(child.members.begin(), child.members.end(), [&](std::uint64_t e) { return !moved[e]; });
      if (kept != child.members.end()) groups.push_back({&child, column[*kept], {}, {}, false});
      for (std::uint64_t e : moved_list) {
        if (!std::binary_search(child.members.begin(), child.members.end(), e)) continue;
        here.push_back(e);
        if (kept == child.members.end()) continue;
        groups.back().holds_moved = true;
        if (column[e] != groups.back().code) groups.back().leaving.push_back(e);
      }
    }
    for (std::uint64_t e : here) {
      auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.code == column[e]; });
      if (group == groups.end()) group = groups.insert(groups.end(), Group{nullptr, column[e], {}, {}, false});
      const bool stays = group->old && std::binary_search(group->old->members.begin(), group->old->members.end(), e);
      if (!stays) group->joining.push_back(e);
    }
    for (Group& group : groups) {
      if (group.old && !group.holds_moved && group.joining.empty()) {
        node.children.push_back(std::move(*group.old));
        continue;
      }
      const bool same = group.old && group.leaving.empty() && group.joining.empty();
      std::vector<std::uint64_t> members;
      if (group.old) {
        members.reserve(group.old->members.size() + group.joining.size());
        std::copy_if(group.old->members.begin(), group.old->members.end(), std::back_inserter(members),
                     [&](std::uint64_t e) { return !std::binary_search(group.leaving.begin(), group.leaving.end(), e); });
      }
      members.insert(members.end(), group.joining.begin(), group.joining.end());
      std::sort(members.begin(), members.end());
      if (members.empty()) continue;
      node.children.push_back(this->node(std::move(members), split + 1, node.depth + 1, group.old, same));
    }
    // Groups come in order of first appearance among ascending members:
    // by their smallest member.
    std::sort(node.children.begin(), node.children.end(),
              [](const TreeNode& a, const TreeNode& b) { return a.members.front() < b.members.front(); });
  }
};

}  // namespace

TreeNode update_refinement(Columns columns, TreeNode old, std::span<const std::uint64_t> moved,
                           std::span<const CertifiedFlip> flips, const PairTable& table) {
  Update update{columns, table, std::vector<bool>(table.n, false), {}, flips,
                std::vector<std::uint64_t>(table.row_words, 0)};
  for (std::uint64_t e : moved) update.moved[e] = true;
  for (std::uint64_t e = 0; e < table.n; ++e) {
    if (update.moved[e]) update.moved_list.push_back(e);
  }
  std::vector<std::uint64_t> everyone(table.n);
  for (std::uint64_t e = 0; e < table.n; ++e) everyone[e] = e;
  return update.node(std::move(everyone), 0, 0, &old, false);
}

void tally_node_pairs(TreeNode& node, double target) {
  node.target = target;
  if (node.children.empty() || node.members.size() < 2) {
    node.regime = Regime::Leaf;
    return;
  }
  const double pairs = static_cast<double>(node_pairs(node));
  const double a = static_cast<double>(node.cross_cert) / pairs;
  const double w = static_cast<double>(within_pairs(node)) / pairs;
  double child_target = 0.0;
  if (target <= a + kTargetSlack) {
    node.regime = Regime::Satisfied;
  } else if (!(w > 0.0)) {
    node.regime = Regime::Infeasible;
  } else if (target <= a + w + kTargetSlack) {
    node.regime = Regime::Feasible;
    child_target = (target - a) / w;
  } else {
    node.regime = Regime::Infeasible;
    child_target = 1.0;
  }
  for (TreeNode& child : node.children) tally_node_pairs(child, child_target);
}

void flatten_tree_nodes(const TreeNode& node, std::vector<const TreeNode*>& out) {
  out.push_back(&node);
  for (const TreeNode& child : node.children) flatten_tree_nodes(child, out);
}

}  // namespace ruvo::calculus
