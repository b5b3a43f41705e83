#pragma once
// Per column, the items (entities, or cells) holding each code, as bit
// sets: what one item's pairs with every other are then comes from a few
// words per column, not from every item's codes one by one.

#include <cstdint>
#include <vector>

#include "calculus/cells.h"

namespace ruvo::calculus {

// Bit i of word i / 64 stands for item i; bits past the last item are 0.
using Bits = std::vector<std::uint64_t>;

struct CodeHolders {
  Code code = 0;
  Bits bits;
};

struct CodeIndex {
  std::uint64_t items = 0;
  std::vector<std::vector<CodeHolders>> columns;  // per column, per code some item held
};

CodeIndex index_codes(Columns columns, std::uint64_t items);
// Item `e`'s code in `column` changed from `before` to `now`.
void recode_item(CodeIndex& index, std::size_t column, std::uint64_t e, Code before, Code now);

// No item, every item: the sets the operations below narrow or widen.
Bits no_items(const CodeIndex& index);
Bits all_items(const CodeIndex& index);
// Adds the items whose pair with an item of code `code` in `column` that
// column certifies: both codes set, and different.
void add_certified(const CodeIndex& index, std::size_t column, Code code, Bits& set);
// Keeps only the items holding `code` in `column`.
void keep_holders(const CodeIndex& index, std::size_t column, Code code, Bits& set);

inline bool has_item(const Bits& set, std::uint64_t i) { return (set[i / 64] >> (i % 64)) & 1; }

// Calls `visit(i)` for every item in the set, ascending.
template <class Visit>
void for_each_item(const Bits& set, Visit visit) {
  for (std::size_t w = 0; w < set.size(); ++w) {
    for (std::uint64_t word = set[w]; word != 0; word &= word - 1) {
      visit(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(word)));
    }
  }
}

}  // namespace ruvo::calculus
