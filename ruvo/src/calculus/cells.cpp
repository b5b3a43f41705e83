#include "calculus/cells.h"

#include "calculus/code_index.h"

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

// A pair's status changes by one of these: -1 for the old one, +1 for the
// new one.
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

// The totals from the degrees: every open or indiscernible pair is counted
// at both of its entities, and the certified pairs are the rest.
void recount_totals(PairTable& table) {
  std::uint64_t open = 0;
  std::uint64_t indiscernible = 0;
  for (std::uint64_t e = 0; e < table.n; ++e) {
    open += table.open_degree[e];
    indiscernible += table.indiscernible_degree[e];
  }
  table.open = open / 2;
  table.indiscernible = indiscernible / 2;
  table.certified = pair_count(table.n) - table.open - table.indiscernible;
}

std::uint8_t status_from_columns(Columns columns, std::uint64_t i, std::uint64_t j) {
  std::uint8_t status = kIndiscernible;
  for (ColumnView column : columns) {
    status = std::max(status, column_status(column[i], column[j]));
    if (status == kCertified) break;
  }
  return status;
}

// The cells of the columns with every cell's code in each column (that of
// its first member), and which cells hold each code: one cell is compared
// with all the others a word of cells at a time.
struct CellCodes {
  CellPartition cells;
  std::vector<std::vector<Code>> codes;  // per column, per cell
  CodeIndex index;                       // over the cells
};

CodeIndex index_of(const std::vector<std::vector<Code>>& codes, std::uint64_t items) {
  const std::vector<ColumnView> views(codes.begin(), codes.end());
  return index_codes(views, items);
}

CellCodes cell_codes(Columns columns, std::uint64_t n) {
  CellCodes out{partition_cells(columns, n), {}, {}};
  const std::size_t s = out.cells.size();
  out.codes.assign(columns.size(), std::vector<Code>(s));
  for (std::size_t k = 0; k < columns.size(); ++k) {
    for (std::size_t c = 0; c < s; ++c) out.codes[k][c] = columns[k][out.cells.cell(c).front()];
  }
  out.index = index_of(out.codes, s);
  return out;
}

// Calls visit(b) for every item b from `first` on that no column
// certifies against item a (open pairs, or indiscernible for b = a).
// `codes` holds every item's code per column, `index` the same codes.
template <class Visit>
void for_each_compatible(const CodeIndex& index, const std::vector<std::vector<Code>>& codes, std::size_t a,
                         std::size_t first, Visit visit) {
  Bits compatible = no_items(index);
  for (std::size_t k = 0; k < codes.size(); ++k) add_certified(index, k, codes[k][a], compatible);
  const Bits all = all_items(index);
  for (std::size_t w = 0; w < compatible.size(); ++w) compatible[w] = ~compatible[w] & all[w];
  for (std::size_t w = 0; w < first / 64 && w < compatible.size(); ++w) compatible[w] = 0;
  if (first / 64 < compatible.size()) compatible[first / 64] &= ~std::uint64_t{0} << (first % 64);
  for_each_item(compatible, visit);
}

// How many members of a cell have one code.
struct CodeTally {
  Code code = 0;
  std::uint64_t count = 0;
};

std::size_t tally_index(std::vector<CodeTally>& tallies, Code code) {
  for (std::size_t t = 0; t < tallies.size(); ++t) {
    if (tallies[t].code == code) return t;
  }
  tallies.push_back({code, 0});
  return tallies.size() - 1;
}

// A hash of the entity's codes in every column, for grouping equal
// signatures before they are compared whole.
constexpr std::uint64_t kSignatureStart = 0x84222325cbf29ce4ull;

std::uint64_t mix_code(std::uint64_t hash, Code code) {
  const std::uint64_t h = (hash ^ code) * 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 29);
}

std::vector<std::uint64_t> signature_hashes(Columns columns, std::uint64_t n) {
  std::vector<std::uint64_t> hashes(n, kSignatureStart);
  for (ColumnView column : columns) {
    for (std::uint64_t e = 0; e < n; ++e) hashes[e] = mix_code(hashes[e], column[e]);
  }
  return hashes;
}

}  // namespace

std::uint64_t signature_hash(Columns columns, std::uint64_t e) {
  std::uint64_t hash = kSignatureStart;
  for (ColumnView column : columns) hash = mix_code(hash, column[e]);
  return hash;
}

bool same_signature(Columns columns, std::uint64_t a, std::uint64_t b) {
  for (ColumnView column : columns) {
    if (column[a] != column[b]) return false;
  }
  return true;
}

std::uint64_t pair_count(std::uint64_t n) { return n < 2 ? 0 : n * (n - 1) / 2; }

double table_value(const PairTable& table) {
  const std::uint64_t pairs = pair_count(table.n);
  if (pairs == 0) return 1.0;
  return static_cast<double>(table.certified) / static_cast<double>(pairs);
}

std::uint8_t pair_status(Columns columns, std::uint64_t i, std::uint64_t j) {
  return status_from_columns(columns, i, j);
}

PairTable new_pair_table(std::uint64_t n) {
  PairTable table;
  table.n = n;
  table.open_degree.assign(n, 0);
  table.indiscernible_degree.assign(n, n == 0 ? 0 : static_cast<std::uint32_t>(n - 1));
  table.indiscernible = pair_count(n);
  return table;
}

PairTable value_from_triples(std::uint64_t n, Columns columns) {
  PairTable table = new_pair_table(n);
  if (n < 2) return table;
  // Members of one cell share their statuses with everyone: each cell is
  // compared once with every other.
  const CellCodes cells = cell_codes(columns, n);
  for (std::size_t a = 0; a < cells.cells.size(); ++a) {
    std::uint64_t open = 0;
    for_each_compatible(cells.index, cells.codes, a, 0, [&](std::size_t b) {
      if (b != a) open += cells.cells.cell(b).size();
    });
    const auto members = cells.cells.cell(a);
    for (std::uint64_t e : members) {
      table.open_degree[e] = static_cast<std::uint32_t>(open);
      table.indiscernible_degree[e] = static_cast<std::uint32_t>(members.size() - 1);
    }
  }
  recount_totals(table);
  return table;
}

void recompute_entity_pairs(PairTable& table, const CodeIndex& index, Columns columns, std::uint64_t e,
                            std::span<const Code> before, std::vector<CertifiedFlip>* flips) {
  // e's statuses with every other entity, before and now, as two sets
  // each: the entities some column certifies it against, and those alike
  // in every column; the rest are open. The columns where e's code stayed
  // give both the same part.
  Bits was_certified = no_items(index);
  Bits was_alike = all_items(index);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (before[k] != columns[k][e]) continue;
    add_certified(index, k, before[k], was_certified);
    keep_holders(index, k, before[k], was_alike);
  }
  Bits now_certified = was_certified;
  Bits now_alike = was_alike;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (before[k] == columns[k][e]) continue;
    add_certified(index, k, before[k], was_certified);
    keep_holders(index, k, before[k], was_alike);
    add_certified(index, k, columns[k][e], now_certified);
    keep_holders(index, k, columns[k][e], now_alike);
  }
  const auto status = [](const Bits& certified, const Bits& alike, std::uint64_t i) {
    if (has_item(certified, i)) return std::uint8_t{kCertified};
    return has_item(alike, i) ? std::uint8_t{kIndiscernible} : std::uint8_t{kOpen};
  };
  Bits changed(was_certified.size());
  for (std::size_t w = 0; w < changed.size(); ++w) {
    changed[w] = (was_certified[w] ^ now_certified[w]) | (was_alike[w] ^ now_alike[w]);
  }
  if (e < table.n) changed[e / 64] &= ~(std::uint64_t{1} << (e % 64));
  for_each_item(changed, [&](std::uint64_t i) {
    const std::uint8_t old_status = status(was_certified, was_alike, i);
    const std::uint8_t new_status = status(now_certified, now_alike, i);
    if (old_status == new_status) return;
    adjust_pair_counts(table, e, i, old_status, -1);
    adjust_pair_counts(table, e, i, new_status, +1);
    if (flips && (old_status == kCertified) != (new_status == kCertified)) {
      flips->push_back({std::min(e, i), std::max(e, i), new_status == kCertified ? 1 : -1});
    }
  });
}

void apply_facet_column(PairTable& table, Columns applied, ColumnView codes) {
  const std::uint64_t n = table.n;
  if (n < 2) return;
  // Pairs inside a cell were indiscernible, pairs between two compatible
  // cells open, the rest certified (and stay so). The new codes split each
  // cell; an open pair is certified when both its new codes are set and
  // differ.
  const CellCodes cells = cell_codes(applied, n);
  const std::size_t s = cells.cells.size();
  std::vector<std::vector<CodeTally>> tallies(s);
  std::vector<std::uint64_t> coded(s, 0);  // members with a new code
  for (std::size_t c = 0; c < s; ++c) {
    for (std::uint64_t e : cells.cells.cell(c)) {
      ++tallies[c][tally_index(tallies[c], codes[e])].count;
      coded[c] += codes[e] != 0;
    }
  }
  // Only cells with a new code gain certified pairs outside: they are
  // compared among themselves, over their codes gathered column by column.
  std::vector<std::size_t> coded_cells;
  for (std::size_t c = 0; c < s; ++c) {
    if (coded[c] > 0) coded_cells.push_back(c);
  }
  std::vector<std::vector<Code>> coded_codes(applied.size(), std::vector<Code>(coded_cells.size()));
  for (std::size_t k = 0; k < applied.size(); ++k) {
    for (std::size_t i = 0; i < coded_cells.size(); ++i) coded_codes[k][i] = cells.codes[k][coded_cells[i]];
  }
  const CodeIndex coded_index = index_of(coded_codes, coded_cells.size());
  std::vector<std::uint64_t> partners_coded(s, 0);  // per cell: open partners with a new code
  std::vector<std::vector<std::uint64_t>> alike(s);  // per cell and tally: those with its code
  for (std::size_t i = 0; i < coded_cells.size(); ++i) {
    const std::size_t a = coded_cells[i];
    const std::vector<CodeTally>& own = tallies[a];
    alike[a].assign(own.size(), 0);
    for_each_compatible(coded_index, coded_codes, i, 0, [&](std::size_t j) {
      if (j == i) return;
      const std::size_t b = coded_cells[j];
      partners_coded[a] += coded[b];
      for (const CodeTally& theirs : tallies[b]) {
        if (theirs.code == 0) continue;
        for (std::size_t t = 0; t < own.size(); ++t) {
          if (own[t].code == theirs.code) alike[a][t] += theirs.count;
        }
      }
    });
  }
  for (std::size_t a = 0; a < s; ++a) {
    std::vector<CodeTally>& own = tallies[a];
    const std::uint64_t size = cells.cells.cell(a).size();
    const std::uint64_t uncoded = own[tally_index(own, 0)].count;
    for (std::uint64_t e : cells.cells.cell(a)) {
      const Code code = codes[e];
      const std::size_t t = tally_index(own, code);
      const std::uint64_t certified_outside = code == 0 ? 0 : partners_coded[a] - alike[a][t];
      const std::uint64_t opened_inside = code == 0 ? size - uncoded : uncoded;
      table.open_degree[e] = static_cast<std::uint32_t>(table.open_degree[e] - certified_outside + opened_inside);
      table.indiscernible_degree[e] = static_cast<std::uint32_t>(own[t].count - 1);
    }
  }
  recount_totals(table);
}

bool facet_is_inert(Columns applied, ColumnView codes, const PairTable& table) {
  PairTable applied_table = table;
  apply_facet_column(applied_table, applied, codes);
  return !statuses_rose(table, applied_table);
}

bool statuses_rose(const PairTable& before, const PairTable& after) {
  // Applying only raises statuses, and every rise takes an indiscernible
  // pair away or adds a certified one.
  return after.certified != before.certified || after.indiscernible != before.indiscernible;
}

std::vector<std::uint64_t> unsettled_open_pairs(Columns columns, const std::vector<bool>& exhausted) {
  const std::uint64_t n = exhausted.size();
  std::vector<std::uint64_t> counts(n, 0);
  if (n < 2) return counts;
  const CellCodes cells = cell_codes(columns, n);
  const std::size_t s = cells.cells.size();
  std::vector<std::uint64_t> exhausted_in(s, 0);
  for (std::size_t c = 0; c < s; ++c) {
    for (std::uint64_t e : cells.cells.cell(c)) exhausted_in[c] += exhausted[e];
  }
  for (std::size_t a = 0; a < s; ++a) {
    // Unsettled partners of a member of a that is exhausted, and of one
    // that is not.
    std::uint64_t if_exhausted = 0;
    std::uint64_t if_not = 0;
    for_each_compatible(cells.index, cells.codes, a, 0, [&](std::size_t b) {
      if (b == a) return;
      // In an open pair, each column that differs has exactly one code 0.
      bool a_lacks = false;
      bool b_lacks = false;
      for (const std::vector<Code>& column : cells.codes) {
        a_lacks = a_lacks || (column[a] == 0 && column[b] != 0);
        b_lacks = b_lacks || (column[b] == 0 && column[a] != 0);
      }
      const std::uint64_t partners = b_lacks ? exhausted_in[b] : cells.cells.cell(b).size();
      if_exhausted += partners;
      if (!a_lacks) if_not += partners;
    });
    for (std::uint64_t e : cells.cells.cell(a)) counts[e] = exhausted[e] ? if_exhausted : if_not;
  }
  return counts;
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
  const CellCodes cells = cell_codes(columns, n);
  const std::size_t s = cells.cells.size();
  // Every pair of cells is certified but those no column certifies: each
  // cell counts the members of later cells, less those compatible with it.
  std::vector<std::uint64_t> later(s + 1, 0);  // members of cells c and on
  for (std::size_t c = s; c-- > 0;) later[c] = later[c + 1] + cells.cells.cell(c).size();
  // Per cell, the entities its members are not certified against
  // (besides the other members of the cell).
  std::vector<std::uint64_t> uncertified(s, 0);
  CertifiedCount count;
  for (std::size_t a = 0; a < s; ++a) {
    const std::uint64_t size_a = cells.cells.cell(a).size();
    std::uint64_t compatible_later = 0;
    for_each_compatible(cells.index, cells.codes, a, a + 1, [&](std::size_t b) {
      const std::uint64_t size_b = cells.cells.cell(b).size();
      compatible_later += size_b;
      uncertified[a] += size_b;
      uncertified[b] += size_a;
    });
    count.certified += size_a * (later[a + 1] - compatible_later);
  }
  for (std::size_t c = 0; c < s; ++c) {
    if (cells.cells.cell(c).size() == 1 && uncertified[c] == 0) ++count.individuated;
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

// The columns, other than `skip`, on which the members do not all agree:
// only they can certify a pair of members.
std::vector<ColumnView> differing_columns(Columns columns, const std::vector<std::uint64_t>& m,
                                          std::optional<std::uint64_t> skip) {
  std::vector<ColumnView> differing;
  if (m.size() < 2) return differing;
  for (std::uint64_t k = 0; k < columns.size(); ++k) {
    if (k == skip) continue;
    const ColumnView column = columns[k];
    const Code lead = column[m.front()];
    if (std::any_of(m.begin() + 1, m.end(), [&](std::uint64_t e) { return column[e] != lead; })) {
      differing.push_back(column);
    }
  }
  return differing;
}

// The pairs between `from` and `to` (no entity in both) that the columns
// certify. The codes of `to` are indexed first, so that each member of
// `from` is compared with them a word of members at a time.
std::uint64_t certified_between(std::span<const ColumnView> columns, const std::vector<std::uint64_t>& from,
                                const std::vector<std::uint64_t>& to) {
  if (columns.empty() || from.empty() || to.empty()) return 0;
  std::vector<std::vector<Code>> gathered(columns.size(), std::vector<Code>(to.size()));
  for (std::size_t k = 0; k < columns.size(); ++k) {
    for (std::size_t t = 0; t < to.size(); ++t) gathered[k][t] = columns[k][to[t]];
  }
  const CodeIndex index = index_of(gathered, to.size());
  std::uint64_t count = 0;
  Bits certified = no_items(index);
  for (std::uint64_t x : from) {
    std::fill(certified.begin(), certified.end(), 0);
    for (std::size_t k = 0; k < columns.size(); ++k) add_certified(index, k, columns[k][x], certified);
    for (std::uint64_t word : certified) count += static_cast<std::uint64_t>(std::popcount(word));
  }
  return count;
}

// The certified pairs among the members of a leaf. Below a root built from
// column 0 its members agree in every column, so there are none; only a
// tree started further along can leave earlier columns that differ.
std::uint64_t certified_in_leaf(Columns columns, const std::vector<std::uint64_t>& m) {
  const std::vector<ColumnView> differing = differing_columns(columns, m, std::nullopt);
  if (differing.empty()) return 0;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    for (std::size_t j = i + 1; j < m.size(); ++j) count += status_from_columns(differing, m[i], m[j]) == kCertified;
  }
  return count;
}

// The certified pairs across the groups of a node split on column `split`:
// two members with codes of their own in it are certified by it; a member
// without one and a member with one only by another column.
std::uint64_t certified_across(Columns columns, std::uint64_t split, const std::vector<std::uint64_t>& m,
                               const std::vector<std::vector<std::uint64_t>>& groups) {
  const ColumnView column = columns[split];
  const std::vector<std::uint64_t>* uncoded = nullptr;
  std::vector<std::uint64_t> coded;
  std::uint64_t squares = 0;
  for (const std::vector<std::uint64_t>& group : groups) {
    if (column[group.front()] == 0) {
      uncoded = &group;
      continue;
    }
    squares += group.size() * group.size();
    coded.insert(coded.end(), group.begin(), group.end());
  }
  const std::uint64_t across_coded = (coded.size() * coded.size() - squares) / 2;
  if (!uncoded) return across_coded;
  return across_coded + certified_between(differing_columns(columns, m, split), *uncoded, coded);
}

// The node for `members` with its whole subtree, counted from the leaves
// up: a node's certified pairs are those across its children and those
// inside each.
TreeNode refine_node(Columns columns, std::vector<std::uint64_t> members, std::uint64_t first, std::uint64_t depth) {
  TreeNode node;
  node.members = std::move(members);
  node.depth = depth;
  const std::vector<std::uint64_t>& m = node.members;
  const std::optional<std::uint64_t> split = split_column(columns, m, first);
  if (!split) {
    node.certified = certified_in_leaf(columns, m);
    return node;
  }
  node.facet = *split;
  std::vector<std::vector<std::uint64_t>> groups = groups_by_code(columns[*split], m);
  node.cross_cert = certified_across(columns, *split, m, groups);
  std::uint64_t within = 0;
  node.certified = node.cross_cert;
  node.children.reserve(groups.size());
  for (std::vector<std::uint64_t>& group : groups) {
    within += pair_count(group.size());
    node.children.push_back(refine_node(columns, std::move(group), *split + 1, depth + 1));
    node.certified += node.children.back().certified;
  }
  node.cross_open = pair_count(m.size()) - within - node.cross_cert;
  return node;
}

}  // namespace

TreeNode refine_cells(Columns columns, std::vector<std::uint64_t> members, std::uint64_t first,
                      std::uint64_t depth) {
  return refine_node(columns, std::move(members), first, depth);
}

namespace {

struct Update {
  Columns columns;
  const PairTable& table;
  std::vector<bool> moved;  // per entity
  std::vector<std::uint64_t> moved_list;  // ascending, each once
  std::span<const CertifiedFlip> flips;

  // Few moved entities are looked up in a large node; many are ticked off
  // member by member.
  bool holds_moved(const std::vector<std::uint64_t>& members) const {
    if (moved_list.size() * 16 < members.size()) {
      return std::any_of(moved_list.begin(), moved_list.end(),
                         [&](std::uint64_t e) { return std::binary_search(members.begin(), members.end(), e); });
    }
    return std::any_of(members.begin(), members.end(), [&](std::uint64_t e) { return moved[e]; });
  }

  // The certified pairs among `members`, from `old`, the node of the old
  // tree that holds them but for some moved entities: its count, the flips
  // among its members, less the pairs of the moved entities that left it,
  // plus those of the moved entities that joined it.
  std::uint64_t certified(const std::vector<std::uint64_t>& members, const TreeNode& old) {
    if (members.size() == table.n) return table.certified;
    const std::vector<std::uint64_t>& before = old.members;
    std::int64_t count = static_cast<std::int64_t>(old.certified);
    for (const CertifiedFlip& flip : flips) {
      if (std::binary_search(before.begin(), before.end(), flip.a) &&
          std::binary_search(before.begin(), before.end(), flip.b)) {
        count += flip.delta;
      }
    }
    std::vector<std::uint64_t> leaving;
    std::vector<std::uint64_t> joining;
    for (std::uint64_t e : moved_list) {
      const bool was = std::binary_search(before.begin(), before.end(), e);
      const bool is = std::binary_search(members.begin(), members.end(), e);
      if (was && !is) leaving.push_back(e);
      if (is && !was) joining.push_back(e);
    }
    if (leaving.empty() && joining.empty()) return static_cast<std::uint64_t>(count);
    std::vector<std::uint64_t> kept;  // in both
    kept.reserve(members.size());
    std::set_difference(members.begin(), members.end(), joining.begin(), joining.end(), std::back_inserter(kept));
    count -= static_cast<std::int64_t>(certified_pairs_of(leaving, kept));
    count += static_cast<std::int64_t>(certified_pairs_of(joining, kept));
    return static_cast<std::uint64_t>(count);
  }

  // The certified pairs among `few` and between them and `many`.
  std::uint64_t certified_pairs_of(const std::vector<std::uint64_t>& few, const std::vector<std::uint64_t>& many) {
    std::uint64_t count = 0;
    std::vector<std::uint8_t> certified(many.size());
    for (std::size_t i = 0; i < few.size(); ++i) {
      const std::uint64_t x = few[i];
      for (std::size_t j = i + 1; j < few.size(); ++j) count += status_from_columns(columns, x, few[j]) == kCertified;
      std::fill(certified.begin(), certified.end(), 0);
      for (const ColumnView column : columns) {
        const Code own = column[x];
        if (own == 0) continue;
        for (std::size_t t = 0; t < many.size(); ++t) {
          const Code theirs = column[many[t]];
          certified[t] |= (theirs != own) & (theirs != 0);
        }
      }
      for (std::uint8_t flag : certified) count += flag;
    }
    return count;
  }

  // `old` is the node of the old tree that holds the same members but for
  // moved entities (all the same when `same`), or null; it is taken over
  // (moved from) when its subtree can stay.
  TreeNode node(std::vector<std::uint64_t> members, std::uint64_t first, std::uint64_t depth, TreeNode* old,
                bool same) {
    same = same || (old && old->members == members);
    if (same && !holds_moved(members)) return std::move(*old);
    if (!old) return refine_node(columns, std::move(members), first, depth);
    TreeNode node;
    node.depth = depth;
    const std::optional<std::uint64_t> split = split_column(columns, members, first);
    // A leaf's members agree in every column: no pair among them is
    // certified.
    node.certified = split ? certified(members, *old) : 0;
    node.members = std::move(members);
    if (!split) return node;
    node.facet = *split;
    // The old children fit only when the old node split on the same column.
    if (old->facet == split) {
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

  // The children of a node split like the old node, whose members are the
  // old node's but for moved entities: the old groups, with only the moved
  // members taken out and put where their codes now belong; a group no
  // moved member left or joined keeps its members without being looked
  // through.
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
    const std::vector<std::uint64_t>& inside = node.members;
    const auto in_node = [&](std::uint64_t e) { return std::binary_search(inside.begin(), inside.end(), e); };
    std::vector<std::uint64_t> here;  // the moved members, each once
    std::copy_if(moved_list.begin(), moved_list.end(), std::back_inserter(here), in_node);
    for (TreeNode& child : old.children) {
      // A member that did not move still has the group's code; a group of
      // moved members only is made again from their codes.
      const auto kept = std::find_if(child.members.begin(), child.members.end(), [&](std::uint64_t e) { return !moved[e]; });
      if (kept != child.members.end()) groups.push_back({&child, column[*kept], {}, {}, false});
      for (std::uint64_t e : moved_list) {
        if (!std::binary_search(child.members.begin(), child.members.end(), e)) continue;
        if (kept == child.members.end()) continue;
        groups.back().holds_moved = true;
        if (!in_node(e) || column[e] != groups.back().code) groups.back().leaving.push_back(e);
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
  Update update{columns, table, std::vector<bool>(table.n, false), {}, flips};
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
