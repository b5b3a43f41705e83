#pragma once
// The kernel's own routes: GET /api/status and the /ws status channel.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/http/router.h"
#include "server/kernel/kernel_fwd.h"
#include "server/kernel/messages.h"

namespace sorvani::kernel {

void add_kernel_routes(http::Router& router, std::shared_ptr<KernelState> state);

// The status record as /api/status answers it (asks Ollama within its
// model-list limit, sharing the request in flight with every other asker).
boost::asio::awaitable<KernelStatus> build_kernel_status(KernelState& state);

}  // namespace sorvani::kernel
