#pragma once
// The tag graph in the studio:
//   GET  /api/app/tags          the saved graph, as graph.json holds it
//   POST /api/app/tags/build    rebuilds it while the request waits and
//                               answers {"note", "stats"}
//   POST /api/app/tags/resolve  which parts some words mean; a convergent
//                               answer may deposit the words it taught
//   POST /api/app/tags/deposit  words given to (or taken from) one part
// and the refresh behind them: a build on the blocking pool, told to the
// browsers as {"kind":"tags","state":"building"}, then
// {"kind":"tags","note":…,"state":"built","stats":…} (or "failed" with
// "error" when the job broke off).

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/http/router.h"
#include "server/state/app_state.h"
#include "studio/tags/service.h"

namespace sorvani::tags {

void add_tags_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// Rebuilds and saves the open project's graph and tells the browsers;
// fails with "no project open" (conflict) when none is open, or with the
// job's error when it broke off. Builds of one project take turns.
boost::asio::awaitable<Result<BuildOutcome>> refresh_tags_task(std::shared_ptr<server::AppState> state);

// Starts a refresh as a task of its own, now.
void spawn_tag_refresh(std::shared_ptr<server::AppState> state);

// When a project opens: a project without a tag graph gets one build,
// unless its stems are due to be arranged (the arrangement rebuilds the
// graph when it ends).
void on_project_open(const std::shared_ptr<server::AppState>& state, const project::Project& opened);

// Starts one refresh two seconds from now, unless one is already waiting to
// start: a burst of deposits costs one rebuild.
void schedule_tag_refresh(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::tags
