#pragma once
// The arrangement's studio state by name only.

namespace sorvani::arrange {
struct ArrangeState;
}  // namespace sorvani::arrange
