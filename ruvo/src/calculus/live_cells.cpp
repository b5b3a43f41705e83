/*
 * Keeps a partition of entities by equal codes up to date. live_cells seeds it from a full
 * partition; move_to_cell then takes one entity out of its cell, looks for a cell with its new
 * codes and opens one if there is none. Call it after each entity's change and before the next
 * entity's.
 */
#include "calculus/live_cells.h"

#include <algorithm>

namespace ruvo::calculus {
namespace {

std::uint64_t new_cell(LiveCells& cells, std::uint64_t hash) {
  std::uint64_t cell = cells.members.size();
  if (cells.free.empty()) {
    cells.members.emplace_back();
    cells.hashes.push_back(hash);
  } else {
    cell = cells.free.back();
    cells.free.pop_back();
    cells.hashes[cell] = hash;
  }
  cells.by_hash.emplace(hash, cell);
  return cell;
}

void free_cell(LiveCells& cells, std::uint64_t cell) {
  // Looked up by the stored hash, since the cell has no member left to hash. Other cells may share
  // that hash, so the number is compared too.
  auto [first, last] = cells.by_hash.equal_range(cells.hashes[cell]);
  for (auto it = first; it != last; ++it) {
    if (it->second == cell) {
      cells.by_hash.erase(it);
      break;
    }
  }
  cells.free.push_back(cell);
}

// The cell whose members have e's codes, or none.
std::optional<std::uint64_t> cell_with_codes_of(const LiveCells& cells, Columns columns, std::uint64_t e,
                                                std::uint64_t hash) {
  auto [first, last] = cells.by_hash.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    // Equal hashes do not prove equal codes. One member stands for its cell, so a cell listed in
    // by_hash must not be empty.
    if (same_signature(columns, cells.members[it->second].front(), e)) return it->second;
  }
  return std::nullopt;
}

}  // namespace

LiveCells live_cells(Columns columns, std::uint64_t n) {
  const CellPartition partition = partition_cells(columns, n);
  LiveCells cells;
  cells.columns = columns.size();
  cells.cell_of = partition.cell_of;
  cells.members.reserve(partition.size());
  for (std::size_t c = 0; c < partition.size(); ++c) {
    const auto members = partition.cell(c);
    cells.members.emplace_back(members.begin(), members.end());
    cells.hashes.push_back(signature_hash(columns, members.front()));
    cells.by_hash.emplace(cells.hashes.back(), c);
  }
  return cells;
}

CellMove move_to_cell(LiveCells& cells, Columns columns, std::uint64_t e) {
  CellMove move;
  move.from = cells.cell_of[e];
  std::vector<std::uint64_t>& left = cells.members[move.from];
  left.erase(std::lower_bound(left.begin(), left.end(), e));
  // Freed before the search, which reads the first member of the cells it compares. new_cell can
  // then hand the same number back.
  if (left.empty()) free_cell(cells, move.from);
  const std::uint64_t hash = signature_hash(columns, e);
  const std::optional<std::uint64_t> found = cell_with_codes_of(cells, columns, e, hash);
  move.to = found ? *found : new_cell(cells, hash);
  // Taken only after new_cell, whose emplace_back can move the lists and leave `left` dangling.
  std::vector<std::uint64_t>& joined = cells.members[move.to];
  joined.insert(std::lower_bound(joined.begin(), joined.end(), e), e);
  cells.cell_of[e] = move.to;
  return move;
}

}  // namespace ruvo::calculus
