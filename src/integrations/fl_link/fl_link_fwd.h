#pragma once
// The FL link and its kernel state by name only.

namespace sorvani::fl_link {
struct FlLink;
struct FlLinkState;
}  // namespace sorvani::fl_link
