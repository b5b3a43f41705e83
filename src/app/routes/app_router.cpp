#include "app/routes/app_router.h"

#include <utility>

#include "app/routes/studio_routes.h"
#include "app/state/helpers.h"
#include "app/web/web_ui.h"

namespace sorvani::app {
namespace {

using boost::asio::awaitable;

// An endpoint that hands the shared state to a handler taking only it.
template <class Fn>
http::Endpoint with_state(std::shared_ptr<AppState> state, Fn fn) {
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
  router.get("/api/app/info", with_state(state, handle_app_info));
  router.get("/api/app/projects", with_state(state, handle_projects_list));
  router.post("/api/app/quit", with_state(state, handle_app_quit));
  // The interface's files are public on the loopback port: the page reads
  // its token from its own address.
  router.fallback(http::open_access(http::Endpoint(web_fallback)));
  return router;
}

}  // namespace sorvani::app
