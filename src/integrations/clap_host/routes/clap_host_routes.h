#pragma once
// The kernel's plug-in routes: GET /api/plugins (the CLAP plug-ins the
// folders offer, scanned afresh) and POST /api/render (one keltra
// construct rendered through the plug-ins bound to its stages, measured,
// and recorded on "construct.<name>").

#include <memory>

#include "base/http/router.h"
#include "server/kernel/kernel_fwd.h"

namespace sorvani::clap_host {

void add_clap_host_routes(http::Router& router, std::shared_ptr<kernel::KernelState> state);

}  // namespace sorvani::clap_host
