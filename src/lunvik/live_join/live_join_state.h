#pragma once
// The live-join states, each made once by the module list:
//
//   state->subsystems.get<live_join::JoinLimiter>()  failed joins per sender
//                                                    and invite (join_limit.h)
//   state->subsystems.get<live_join::GuestTasks>()   the guest's clock and
//                                                    record tasks, filled in
//                                                    by the live play module;
//                                                    they take the studio
//                                                    state, so they are
//                                                    declared with the routes
//                                                    (routes/live_join_routes.h)

#include "lunvik/live_join/join_limit.h"
#include "lunvik/live_join/live_join_fwd.h"
