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

// The quit job: waits 300 ms, removes the instance record (any failure
// ignored), prints "  quit from the page" and calls the state's shutdown
// hook (without one, the process ends with status 0).
async::TaskHandle spawn_quit_task(std::shared_ptr<AppState> state);

}  // namespace sorvani::server
