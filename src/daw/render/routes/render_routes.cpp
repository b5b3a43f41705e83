/*
 * Ties the paths of the render and reference routes to their handlers. Handlers that take the
 * state and the whole request go through `plain`; the two POST routes name a body reader as well
 * and move the typed body on to the handler. The endpoints hold shares of the state, so it lives
 * as long as they do.
 */
#include "daw/render/routes/render_routes.h"

#include <utility>

#include "daw/render/routes/routes_internal.h"

namespace sorvani::render {
namespace {

using boost::asio::awaitable;
using server::AppState;

// Fits a handler called as handler(state, request). The lambda is not a coroutine: it returns the
// handler's own awaitable, so the request, passed by reference, must outlive that.
template <class Handler>
http::Endpoint plain(std::shared_ptr<AppState> state, Handler handler) {
  return http::Endpoint([state = std::move(state), handler](http::Request& request) -> awaitable<http::Response> {
    return handler(state, request);
  });
}

}  // namespace

void add_render_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.post("/api/app/render",
              http::json_endpoint<RenderRequest>(
                  [](std::string_view body) { return read_render_request_body(body); },
                  [state](http::Request& request, RenderRequest body) -> awaitable<http::Response> {
                    return handle_render_start(state, request.headers, std::move(body));
                  }));
  // Written out because this handler takes only the headers, which `plain` does not pass.
  router.get("/api/app/render/status",
             http::Endpoint([state](http::Request& request) -> awaitable<http::Response> {
               return handle_render_status(state, request.headers);
             }));
  router.get("/api/app/renders", plain(state, handle_renders));
  router.get("/api/app/frames", plain(state, handle_frames));
  router.get("/api/app/peaks", plain(state, handle_peaks));
  router.get("/api/app/margins", plain(state, handle_margins));
  router.post("/api/app/reference",
              http::json_endpoint<SetReference>(
                  [](std::string_view body) { return read_set_reference_body(body); },
                  [state](http::Request& request, SetReference body) -> awaitable<http::Response> {
                    return handle_set_reference(state, request.headers, std::move(body));
                  }));
  router.get("/api/app/reference", plain(state, handle_reference));
  router.get("/api/app/reference/frames", plain(state, handle_reference_frames));
}

}  // namespace sorvani::render
