#pragma once
// The arrangement in the studio:
//   POST /api/app/arrange       starts arranging the open project and
//                               answers at once ({"started": true})
//   GET  /api/app/arrangement   the project's arrangement report, or
//                               {"arranging": <flag>, "sections": []}
// and the job itself, which the route, the start-up and the opening of a
// project start: it tells "arrange" started, progress (at most five a
// second), then failed, or the session saved and done with the report,
// and rebuilds the tag graph.

#include <memory>

#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::arrange {

void add_arrange_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// Claims the studio's one arrangement and starts it on the open project;
// false, starting nothing, when one is running.
bool start_arrange_job(std::shared_ptr<server::AppState> state);

// When a project opens: its stems are arranged when they never were
// (tracks, no clips, no sections), unless an arrangement is running.
void on_project_open(const std::shared_ptr<server::AppState>& state, const project::Project& opened);

}  // namespace sorvani::arrange
