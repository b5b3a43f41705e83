#pragma once
// The open project's session and the project switch, as routes of the app
// router (whose token check runs before any body byte is read):
//   GET  /api/app/session         the open session, compact JSON
//   PUT  /api/app/session         replaces it whole with a valid session
//   POST /api/app/session/patch   applies a list of patch operations
//   POST /api/app/projects/open   opens a listed project
// Session writes happen under the open project's write lock: the new
// session is saved (temporary file, rename) first and becomes the open one
// only once the save has worked, so memory and session.json never part.

#include <memory>
#include <string_view>

#include "app/state/app_state.h"
#include "base/http/router.h"

namespace sorvani::app {

inline constexpr std::string_view kNoProjectOpen = "no project open";

void add_session_routes(http::Router& router, std::shared_ptr<AppState> state);
void add_project_routes(http::Router& router, std::shared_ptr<AppState> state);

// 200 with the session as compact JSON.
http::Response session_json_response(const Session& session);

}  // namespace sorvani::app
