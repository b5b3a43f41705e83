#pragma once

#include <cstdint>
#include <limits>

namespace sorvani::render {

// Frame positions near the end of the range (a clip placed at the largest
// frame, a tail added to it) stop at the largest frame instead of wrapping
// round to the start of the song.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

}  // namespace sorvani::render
