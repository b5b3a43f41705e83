#pragma once
// The open project's session and the project switch, as routes of the app
// router (whose token check runs before any body byte is read):
//   GET  /api/app/session         the open session, compact JSON
//   PUT  /api/app/session         replaces it whole with a valid session
//   POST /api/app/session/patch   applies a list of patch operations
//   POST /api/app/projects/open   opens a listed project
// Every session write goes through the session store, so memory and
// session.json never part and the validator always runs.

#include <memory>
#include <string_view>

#include "server/state/app_state.h"
#include "base/http/router.h"
#include "records/session_fwd.h"

namespace sorvani::project {

// The session routes and the project switch.
void add_project_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// 200 with the session as compact JSON.
http::Response session_json_response(const Session& session);

}  // namespace sorvani::project
