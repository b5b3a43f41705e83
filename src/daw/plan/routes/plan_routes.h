#pragma once
// Plans from the browser, neither saved first:
//   POST /api/app/plan/check   the findings, one line per pass and the
//                              plan's listening time
//   POST /api/app/plan/render  every pass rendered into bounces/plans/<slug>/
//                              while the request waits; the plan.json
//                              object with "seconds" added, and
//                              {"kind":"plan","name":…,"state":"rendered"}
//                              to the browsers

#include <memory>

#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::plan {

void add_plan_routes(http::Router& router, std::shared_ptr<server::AppState> state);

}  // namespace sorvani::plan
