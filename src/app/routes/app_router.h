#pragma once
// The router of the browser API: the routes under /api/app/, /api/assist/
// and /media/ that have a handler in this build, the app's token check
// (401 with the JSON error before any body is read) and the fallback that
// serves the browser interface. Routes of subsystems still to come are
// added with them; until then their paths get the router's JSON 404.

#include <memory>

#include "app/state/app_state.h"
#include "base/http/router.h"

namespace sorvani::app {

http::Router build_app_router(std::shared_ptr<AppState> state);

}  // namespace sorvani::app
