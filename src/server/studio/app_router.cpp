#include "server/studio/app_router.h"

#include <utility>

#include "daw/files/routes/routes.h"
#include "daw/import/routes/import_routes.h"
#include "daw/pad/routes/pad_routes.h"
#include "daw/project/routes/session_routes.h"
#include "daw/render/routes/render_routes.h"
#include "server/studio/studio_routes.h"
#include "server/state/helpers.h"
#include "server/web/web_ui.h"

namespace sorvani::server {
namespace {

using boost::asio::awaitable;

// An endpoint that hands the shared state to a handler taking only it.
template <class Fn>
http::Endpoint state_endpoint(std::shared_ptr<AppState> state, Fn fn) {
  return http::Endpoint(
      [state = std::move(state), fn](http::Request&) -> awaitable<http::Response> {
        return fn(state);
      });
}

awaitable<http::Response> web_fallback(http::Request& request) {
  co_return serve_web_ui(request);
}

}  // namespace

http::Router build_app_router(std::shared_ptr<AppState> state) {
  http::Router router;
  router.token_check(app_token_check(state));
  router.get("/api/app/info", state_endpoint(state, handle_app_info));
  router.get("/api/app/projects", state_endpoint(state, handle_projects_list));
  router.post("/api/app/quit", state_endpoint(state, handle_app_quit));
  // The interface's files are public on the loopback port: the page reads
  // its token from its own address.
  // Every topic's routes share this router's token check and its fallback
  // to the browser page.
  project::add_session_routes(router, state);
  project::add_project_routes(router, state);
  stems::add_import_routes(router, state);
  files::add_file_routes(router, state);
  files::add_media_routes(router, state);
  render::add_render_routes(router, state);
  pad::add_pad_routes(router, state);
  pad::add_construct_routes(router, state);
  router.fallback(http::open_access(http::Endpoint(web_fallback)));
  return router;
}

}  // namespace sorvani::server
