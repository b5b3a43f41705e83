#pragma once
// The FL link by name only, for the states that hold it.

namespace sorvani::fl_link {
struct FlLink;
}  // namespace sorvani::fl_link
