#pragma once
// The kernel API as both `serve` and the studio serve it: the kernel router
// with every subsystem's kernel routes added behind its token and CORS.

#include <memory>

#include "base/http/router.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::app {

http::Router build_kernel_api_router(std::shared_ptr<kernel::KernelState> state);

}  // namespace sorvani::app
