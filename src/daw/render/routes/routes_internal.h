/*
 * Every handler is a coroutine that takes the application state by shared pointer, so the state
 * outlives any suspension. Headers and requests come by reference and are not kept alive by the
 * coroutine: the caller must hold them until the awaited reply is there.
 */
#pragma once
// The handlers of the render routes, shared between their source files and
// the one place that registers them.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/http/message.h"
#include "records/render_keep.h"
#include "server/state/app_state.h"

namespace sorvani::render {

// `request` is taken by value and so lives in the coroutine's own frame, unlike `headers`.
boost::asio::awaitable<http::Response> handle_render_start(std::shared_ptr<server::AppState> state,
                                                           const http::Headers& headers,
                                                           RenderRequest request);
boost::asio::awaitable<http::Response> handle_render_status(std::shared_ptr<server::AppState> state,
                                                            const http::Headers& headers);

// With no project open the reply is an empty list, not an error.
boost::asio::awaitable<http::Response> handle_renders(std::shared_ptr<server::AppState> state,
                                                      http::Request& request);
// Without `rev` the first listed report with a usable revision name is taken; 404 if there is
// none.
boost::asio::awaitable<http::Response> handle_frames(std::shared_ptr<server::AppState> state,
                                                     http::Request& request);
// `reference` wins over `track`, and `track` over `rev` with `file`.
boost::asio::awaitable<http::Response> handle_peaks(std::shared_ptr<server::AppState> state,
                                                    http::Request& request);
boost::asio::awaitable<http::Response> handle_margins(std::shared_ptr<server::AppState> state,
                                                      http::Request& request);

boost::asio::awaitable<http::Response> handle_set_reference(std::shared_ptr<server::AppState> state,
                                                            const http::Headers& headers,
                                                            SetReference request);
boost::asio::awaitable<http::Response> handle_reference(std::shared_ptr<server::AppState> state,
                                                        http::Request& request);
boost::asio::awaitable<http::Response> handle_reference_frames(
    std::shared_ptr<server::AppState> state, http::Request& request);

}  // namespace sorvani::render
