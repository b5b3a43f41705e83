#pragma once
// The live session's state by name only; live_session_state.h holds it.

namespace sorvani::live_session {

struct LiveState;

}  // namespace sorvani::live_session
