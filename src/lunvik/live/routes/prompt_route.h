#pragma once
// POST /api/app/set/prompt {request, at?}: mix lines the assistant's first
// provider with a key writes for the open set, checked against it, as
// {"attempts", "check", "model", "text", "timeline"}. 409 without an open
// set ("no set is open"), without a key, or when the set was closed
// meanwhile; 502 with the provider's failure.

#include <memory>

#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::live {

void register_prompt_route(http::Router& router, std::shared_ptr<server::AppState> state);

}  // namespace sorvani::live
