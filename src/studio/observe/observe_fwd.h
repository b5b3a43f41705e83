#pragma once
// The export watch's kernel state by name only.

namespace sorvani::observe {
struct ObserveState;
class ProjectReader;
}  // namespace sorvani::observe
