#pragma once
// The live-join states by name only; live_join_state.h holds them.

namespace sorvani::live_join {

class JoinLimiter;  // failed joins per sender and invite
struct GuestTasks;  // the guest's tasks, which the live play module hands over

}  // namespace sorvani::live_join
