#pragma once
// Bar numbers as the tag graph keeps them: unsigned 32-bit, counted from 0,
// saturating at the last bar instead of wrapping.

#include <cstdint>
#include <limits>

namespace sorvani::tags {

inline constexpr std::uint32_t kLastBar = std::numeric_limits<std::uint32_t>::max();

// The bar after `bar`, the last bar staying the last.
inline std::uint32_t bar_after(std::uint32_t bar) { return bar == kLastBar ? kLastBar : bar + 1; }

// A bar number from a float: what is not a positive number is 0, what lies
// beyond the last bar is the last bar.
inline std::uint32_t saturated_bar(double bars) {
  if (!(bars > 0.0)) return 0;
  if (bars >= static_cast<double>(kLastBar)) return kLastBar;
  return static_cast<std::uint32_t>(bars);
}

}  // namespace sorvani::tags
