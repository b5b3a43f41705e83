#include "server/api/kernel_api.h"

#include <utility>

#include "lang/routes/routes.h"

namespace sorvani::server {

http::Router build_kernel_api_router(std::shared_ptr<kernel::KernelState> state) {
  http::Router router = kernel::build_kernel_router(state);
  lang::add_lang_routes(router, std::move(state));
  return router;
}

}  // namespace sorvani::server
