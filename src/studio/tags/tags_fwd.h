#pragma once
// The tag graph's studio state by name only.

namespace sorvani::tags {
struct TagsState;
}  // namespace sorvani::tags
