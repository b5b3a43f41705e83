#pragma once
// The render's job under the one job runner. The start route runs the
// render's own body through it; tests hand it a body of their own to see
// how the render's events and flag follow any course a body can take.

#include <memory>
#include <string>

#include "base/async/task.h"
#include "server/state/app_state.h"
#include "server/state/jobs.h"

namespace sorvani::render {

// Which render a job is: the name of the project it renders (as the
// "project" event and the info route name it) and its revision there.
struct RenderName {
  std::string project;
  std::string revision;
};

// Runs `body` as the render `name`, whose flag the caller has taken with
// `RenderState::try_begin`. The runner tells the render's events:
//
//   {"kind": "render", "project": p, "revision": r, "state": "started"}
//   {"kind": "render", "project": p, "revision": r, "state": "progress", "fraction": f}
//   {"kind": "render", "project": p, "revision": r, "state": "done", ...the body's outcome}
//   {"kind": "render", "project": p, "revision": r, "state": "failed", "error": e}
//
// keeps the last progress for the status route, and clears the flag once,
// before the end is told (a throw in the body is the failure "render
// failed: <what>"). When the job cannot be started the flag is cleared and
// the error thrown again.
async::TaskHandle start_render_job(std::shared_ptr<server::AppState> state, RenderName name,
                                   server::JobBody body);

}  // namespace sorvani::render
