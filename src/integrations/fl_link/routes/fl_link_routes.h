#pragma once
// The kernel's FL link routes: GET /api/fl_link/status (is a script
// connected) and POST /api/act (send one command to the script and record
// what happened on the runtime graph node "act.<command>").

#include <memory>

#include "base/http/router.h"

namespace sorvani::kernel {
struct KernelState;
}

namespace sorvani::fl_link {

// Adds the routes to the kernel router, behind its token check and CORS.
void add_fl_link_routes(http::Router& router, std::shared_ptr<kernel::KernelState> state);

}  // namespace sorvani::fl_link
