#pragma once
// The kernel's program routes: POST /api/check (a program's check report),
// POST /api/file (writes a program file under the workspace) and POST
// /api/run (runs a checked program into the runtime graph).

#include <memory>

#include "base/http/router.h"

namespace sorvani::kernel {
struct KernelState;
}

namespace sorvani::lang {

// Adds the routes to the kernel router, behind its token check and CORS.
void add_lang_routes(http::Router& router, std::shared_ptr<kernel::KernelState> state);

}  // namespace sorvani::lang
