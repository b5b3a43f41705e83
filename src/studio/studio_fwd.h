#pragma once
// The studio-wide state by name only.

namespace sorvani::studio {
struct StudioState;
}  // namespace sorvani::studio
