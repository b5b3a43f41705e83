#pragma once
// The module list: every subsystem of the studio, its state, its routes
// and the work it starts with the studio, in one place. A subsystem is added here (one entry in modules.cpp)
// and as one dependency in this folder's CMakeLists.txt; nothing else that
// is shared changes.
//
// The kernel router carries the kernel's routes (/api/..., the /ws status
// channel) behind the pairing token and one CORS layer; under `serve` it is
// the whole server. The app router carries the browser API (/api/app/...,
// /api/assist/..., /media/...) behind the app's token check (401 with the
// JSON error before any body is read), and serves the browser interface
// for every other path. The studio merges both.

#include <memory>

#include "base/http/router.h"
#include "server/kernel/kernel_fwd.h"
#include "server/state/app_state.h"

namespace sorvani::modules {

// The studio state with every subsystem's own state made.
std::shared_ptr<server::AppState> make_app_state(server::AppStateOptions options);

// The kernel's registry of document owners filled with the stores that
// keep their documents on disk alone, for `serve`, which has no studio
// state (make_app_state fills it for the studio).
void own_kernel_documents(kernel::KernelState& state);

http::Router build_kernel_router(std::shared_ptr<kernel::KernelState> state);
http::Router build_app_router(std::shared_ptr<server::AppState> state);

// Starts the work each subsystem begins once the studio serves (the
// reference's warm-up); nobody waits for it.
void start_app_work(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::modules
