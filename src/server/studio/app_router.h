#pragma once
// The router of the browser API: every topic's routes under /api/app/,
// /api/assist/ and /media/, each added by its subsystem's
// add_<topic>_routes; the app's token check (401 with the JSON error before
// any body is read); and the fallback that serves the browser interface.
// Paths of subsystems not in this build get the router's JSON 404.

#include <memory>

#include "server/state/app_state.h"
#include "base/http/router.h"

namespace sorvani::server {

http::Router build_app_router(std::shared_ptr<AppState> state);

}  // namespace sorvani::server
