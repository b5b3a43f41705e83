#pragma once
// The live-join states, each made once by the module list:
//
//   state->subsystems.get<live_join::JoinLimiter>()  failed joins per sender
//                                                    and invite (join_limit.h)
//   state->subsystems.get<live_join::GuestTasks>()   the guest's clock and
//                                                    record tasks, made by
//                                                    the module list from
//                                                    live play's (guest_tasks.h)

#include "lunvik/live_join/guest_tasks.h"
#include "lunvik/live_join/join_limit.h"
#include "lunvik/live_join/live_join_fwd.h"
