#pragma once
// Where along a stretch of values a record leaves one passage for the
// next: the point that leaves the least residual of the first before it
// and of the second after it, and whether it beats the bar line clearly.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvani::arrange {

// The switch among entries 0 … n of a stretch (entry e: the first n values
// before it, `before(i)` the residual of value i under the first passage,
// `after(i)` under the second, `energy(i)` the record's): the entry of the
// least total, or `line` (an entry) unless the least total beats the
// line's by more than `clear` times the record's energy before the end.
template <class Before, class After, class Energy>
std::size_t least_switch(std::size_t n, std::size_t line, double clear, Before before, After after, Energy energy) {
  std::vector<double> after_tail(n + 1, 0.0);
  for (std::size_t i = n; i-- > 0;) after_tail[i] = after_tail[i + 1] + after(i);
  double head = 0.0, total = 0.0, line_cost = 0.0, best_cost = after_tail[0];
  std::size_t best = 0;
  for (std::size_t i = 0; i <= n; ++i) {
    const double cost = head + after_tail[i];
    if (i == line) line_cost = cost;
    if (cost < best_cost) {
      best_cost = cost;
      best = i;
    }
    if (i == n) break;
    head += before(i);
    total += energy(i);
  }
  if (best == line || line_cost - best_cost <= clear * total) return line;
  return best;
}

}  // namespace sorvani::arrange
