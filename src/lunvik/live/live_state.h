#pragma once
// The open live set's states, each made once by the module list and found
// by its type:
//
//   state->subsystems.get<live::SetStore>()      the open set and its files
//                                                (over <home>/sets)
//   state->subsystems.get<live::SetBusy>()       reading a track / rendering
//   state->subsystems.get<live::LiveSessions>()  a live set running here (the
//                                                live play module's)

#include "lunvik/live/live_fwd.h"
#include "lunvik/live/live_sessions.h"
#include "lunvik/live/set_busy.h"
#include "lunvik/live/set_store.h"
