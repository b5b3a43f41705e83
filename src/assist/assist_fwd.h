#pragma once
// The assistant's studio state by name only.

namespace sorvani::assist {
struct AssistantState;
}  // namespace sorvani::assist
