#pragma once
// Jobs that outlive the request that started them. A job owns a shared
// handle on the studio state and whatever its starter moved into it; nobody
// keeps its task handle, awaits or cancels it. Results reach the browser
// through studio events and what the job writes into the state and the
// project folder.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "server/state/app_state.h"
#include "base/async/task.h"

namespace sorvani::server {

// The arrangement job, a stand-in until the arrangement lands as a
// subsystem with its own service and state: then that service runs under
// run_job, and this, the `arranging` flag and the arrange slot of
// StudioWork go. The caller has just set `arranging` by exchange (and
// starts nothing when it was set already); the job clears it however it
// ends. It publishes "arrange" started, runs the arrangement on the
// blocking pool, then "session" and "arrange" done with the summary, or
// "arrange" failed with the error.
async::TaskHandle spawn_arrange_task(std::shared_ptr<AppState> state);

// The quit job: waits 300 ms, removes the instance record (any failure
// ignored), prints "  quit from the page" and calls the state's shutdown
// hook (without one, the process ends with status 0).
async::TaskHandle spawn_quit_task(std::shared_ptr<AppState> state);

}  // namespace sorvani::server
