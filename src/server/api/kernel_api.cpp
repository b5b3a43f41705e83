#include "server/api/kernel_api.h"

#include <utility>

#include "graph/routes/graph_routes.h"
#include "lang/routes/program_files.h"
#include "lang/routes/routes.h"
#include "studio/observe/routes/observe_routes.h"

namespace sorvani::server {

http::Router build_kernel_api_router(std::shared_ptr<kernel::KernelState> state) {
  http::Router router = kernel::build_kernel_router(state);
  lang::add_lang_routes(router, state);
  lang::add_program_file_routes(router, state);
  graph::add_graph_routes(router, state);
  observe::add_observe_routes(router, std::move(state));
  return router;
}

}  // namespace sorvani::server
