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

// Runs `body` as the render of `revision`, whose flag the caller has taken
// with `RenderState::try_begin`. The runner tells the render's events:
//
//   {"kind": "render", "revision": r, "state": "started"}
//   {"kind": "render", "revision": r, "state": "progress", "fraction": f}
//   {"kind": "render", "revision": r, "state": "done", ...the body's outcome}
//   {"kind": "render", "revision": r, "state": "failed", "error": e}
//
// keeps the last progress for the status route, and clears the flag once,
// before the end is told (a throw in the body is the failure "render
// failed: <what>"). When the job cannot be started the flag is cleared and
// the error thrown again.
async::TaskHandle start_render_job(std::shared_ptr<server::AppState> state, std::string revision,
                                   server::JobBody body);

}  // namespace sorvani::render
