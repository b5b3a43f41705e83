#pragma once
// The open live set in the studio. Its states (the set store over
// <home>/sets and the set-busy flag) live in the studio state, found with
// `state->subsystems.get<live::SetStore>()` and `get<live::SetBusy>()`.

#include <memory>

#include "base/async/task.h"
#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::live {

// Puts the set store (over <home>/sets) and the set-busy flag into the
// studio state, unless the start-up made them already.
void make_live_states(server::AppState& state);

void add_live_routes(http::Router& router, std::shared_ptr<server::AppState> state);

}  // namespace sorvani::live
