#pragma once
// The cells of the columns kept up to date while codes change one entity
// at a time: the entity leaves its cell for the one holding its new codes,
// or a cell of its own. Working the cells out afresh costs every entity
// every column, and the loop's probes change one entity each, thousands of
// times a run.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "calculus/cells.h"

namespace ruvo::calculus {

struct LiveCells {
  std::uint64_t columns = 0;           // how many columns the cells were made for
  std::vector<std::uint64_t> cell_of;  // per entity, its cell's number
  // Per cell number, its members ascending; empty while the number is
  // free. Numbers are reused, so one names a cell only until it empties.
  std::vector<std::vector<std::uint64_t>> members;
  std::vector<std::uint64_t> hashes;  // per cell number, its members' signature hash
  std::unordered_multimap<std::uint64_t, std::uint64_t> by_hash;
  std::vector<std::uint64_t> free;
};

// The cells partition_cells gives, numbered in its order.
LiveCells live_cells(Columns columns, std::uint64_t n);

// The cell an entity left and the one it joined (the same number when it
// was alone in its cell and left it for a cell of its own).
struct CellMove {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};
// Moves `e`, whose codes changed, to the cell of its codes now. The columns
// are the ones the cells were made for, with only e's codes changed since.
CellMove move_to_cell(LiveCells& cells, Columns columns, std::uint64_t e);

}  // namespace ruvo::calculus
