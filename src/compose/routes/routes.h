#pragma once
// POST /api/compose: the kernel route that has the local model write one
// keltra or dornet program from the producer's words and answers the text
// with its check report (a skeleton and a note when the model fails).

#include <memory>

#include "base/http/router.h"

namespace sorvani::kernel {
struct KernelState;
}

namespace sorvani::compose {

// Adds the route to the kernel router, behind its token check and CORS.
void add_compose_routes(http::Router& router, std::shared_ptr<kernel::KernelState> state);

}  // namespace sorvani::compose
