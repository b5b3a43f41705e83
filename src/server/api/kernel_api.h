#pragma once
// The kernel API as `serve` and the studio serve it: the kernel router
// (status and the status channel) with every subsystem's kernel routes
// added behind its token check and CORS layer.

#include <memory>

#include "base/http/router.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::server {

http::Router build_kernel_api_router(std::shared_ptr<kernel::KernelState> state);

}  // namespace sorvani::server
