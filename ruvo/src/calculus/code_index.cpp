/*
 * Answers which items hold a code, or hold a different one, with bit operations on whole words.
 * index_codes builds the sets, recode_item moves one item's bit between two of them, and
 * add_certified and keep_holders combine them into a caller's Bits. That set must be sized for the
 * same index, as no_items and all_items size it.
 */
#include "calculus/code_index.h"

#include <algorithm>

namespace ruvo::calculus {
namespace {

std::size_t word_count(std::uint64_t items) { return (items + 63) / 64; }

// The word past the last item with only the bits of items set.
std::uint64_t last_word_mask(std::uint64_t items) {
  // For 70 items, used is 6 and the mask is 63. A remainder of 0 means a full last word, and a
  // shift by 64 would be undefined.
  const std::uint64_t used = items % 64;
  return used == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
}

const Bits* holders_of(const CodeIndex& index, std::size_t column, Code code) {
  for (const CodeHolders& holders : index.columns[column]) {
    if (holders.code == code) return &holders.bits;
  }
  return nullptr;
}

Bits& holders_for(CodeIndex& index, std::size_t column, Code code) {
  std::vector<CodeHolders>& list = index.columns[column];
  for (CodeHolders& holders : list) {
    if (holders.code == code) return holders.bits;
  }
  // The reference returned is good only until the next new code in this column, as push_back may
  // move the list.
  list.push_back({code, Bits(word_count(index.items), 0)});
  return list.back().bits;
}

void set_bit(Bits& set, std::uint64_t i, bool on) {
  const std::uint64_t bit = std::uint64_t{1} << (i % 64);
  set[i / 64] = on ? set[i / 64] | bit : set[i / 64] & ~bit;
}

}  // namespace

CodeIndex index_codes(Columns columns, std::uint64_t items) {
  CodeIndex index;
  index.items = items;
  index.columns.resize(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    for (std::uint64_t i = 0; i < items; ++i) set_bit(holders_for(index, k, columns[k][i]), i, true);
  }
  return index;
}

void recode_item(CodeIndex& index, std::size_t column, std::uint64_t e, Code before, Code now) {
  if (before == now) return;
  set_bit(holders_for(index, column, before), e, false);
  set_bit(holders_for(index, column, now), e, true);
}

Bits no_items(const CodeIndex& index) { return Bits(word_count(index.items), 0); }

Bits all_items(const CodeIndex& index) {
  Bits set(word_count(index.items), ~std::uint64_t{0});
  if (!set.empty()) set.back() = last_word_mask(index.items);
  return set;
}

void add_certified(const CodeIndex& index, std::size_t column, Code code, Bits& set) {
  if (code == 0) return;
  // Every item with a code set but this one: neither the holders of 0 nor
  // those of `code`.
  const Bits* uncoded = holders_of(index, column, 0);
  const Bits* alike = holders_of(index, column, code);
  for (std::size_t w = 0; w < set.size(); ++w) {
    // A code without holders excludes nothing. With the codes 0, 1, 2, 1 and code 1, only item 2
    // is added.
    std::uint64_t out = ~std::uint64_t{0};
    if (uncoded) out &= ~(*uncoded)[w];
    if (alike) out &= ~(*alike)[w];
    set[w] |= out;
  }
  // The complements set the bits past the last item, which for_each_item would visit as items.
  if (!set.empty()) set.back() &= last_word_mask(index.items);
}

void keep_holders(const CodeIndex& index, std::size_t column, Code code, Bits& set) {
  const Bits* alike = holders_of(index, column, code);
  if (!alike) {
    std::fill(set.begin(), set.end(), 0);
    return;
  }
  for (std::size_t w = 0; w < set.size(); ++w) set[w] &= (*alike)[w];
}

}  // namespace ruvo::calculus
