#pragma once
// Live sessions between studios in the studio: the state, the browser
// routes of the session, and the master's peer router that other live
// folders add their peer routes to.
//
//   GET  /api/app/live        the status view (live_status_reply)
//   POST /api/app/live/host   hosts the open set (over the peer transport,
//                             or on a tailnet or loopback address)
//
// The peer router holds the routes a master serves to its guests. Each
// folder with peer routes names its adder in its module entry, and the
// module list registers it (register_peer_routes):
//
//   {.name = "mine", ..., .add_peer_routes = mine::my_peer_routes},
//   void my_peer_routes(http::Router& r, std::shared_ptr<server::AppState> s) {
//     r.get("/peer/clock", live_session::peer_endpoint(s, handle_clock));
//   }
//
// peer_endpoint / peer_json_endpoint authenticate the guest before
// anything else (401 kPeerTokenRejected, 403 kRemovedFromSet for a revoked
// friend), then read the body; /peer/join,
// whose invite is the proof, uses a plain endpoint.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/http/extract.h"
#include "base/http/router.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/peer_auth.h"
#include "server/state/app_state.h"

namespace sorvani::live_session {

// The browser routes above. Also hands the peer endpoint the peer router
// and whether a set is hosted here.
void add_live_session_routes(http::Router& router, std::shared_ptr<server::AppState> state);

LiveState& live_state(const server::AppState& state);
std::shared_ptr<LiveState> share_live_state(const server::AppState& state);

// ---- the master's peer router

// Adds a folder's peer routes to every peer router made from now on.
void register_peer_routes(server::AppState& state, PeerRoutes add);

// A router with every registered folder's peer routes over the state; made
// once per peer connection and once per tailnet server.
http::Router peer_router(std::shared_ptr<server::AppState> state);

// A peer route's handler, given the friend that sent the request.
using PeerHandler = std::function<boost::asio::awaitable<http::Response>(
    std::shared_ptr<server::AppState> state, http::Request& request, std::string sender)>;

// An endpoint that answers 401 kPeerTokenRejected unless the request
// carries a friend's peer token (403 kRemovedFromSet for the token of a
// friend the master revoked), and otherwise runs `handler`.
http::Endpoint peer_endpoint(std::shared_ptr<server::AppState> state, PeerHandler handler);

// The reply to a request whose peer token is not a friend's: 403
// kRemovedFromSet for a revoked friend's, else 401 kPeerTokenRejected.
boost::asio::awaitable<http::Response> peer_token_refusal(LiveState& live, const http::Headers& headers);

// The same for a JSON body read into T by `reader` after the token check:
// 415 for a body not declared as JSON, 400/422 for one that does not read.
template <class T, class Reader, class Fn>
http::Endpoint peer_json_endpoint(std::shared_ptr<server::AppState> state, Reader reader, Fn fn) {
  http::Endpoint endpoint = peer_endpoint(
      std::move(state),
      [reader = std::move(reader), fn = std::move(fn)](
          std::shared_ptr<server::AppState> state, http::Request& request,
          std::string sender) -> boost::asio::awaitable<http::Response> {
        http::Extracted<T> body = http::extract_json_body<T>(request, reader);
        if (!body.ok()) co_return std::move(body).refusal();
        co_return co_await fn(std::move(state), request, std::move(sender),
                              std::move(body).value());
      });
  endpoint.body_record = http::body_record_name<T>();
  return endpoint;
}

// ---- shared steps of the live routes and tasks

// After a change was saved and the live lock released: sends the record's
// length on the change watch (only when someone waits on it), then tells
// the browsers {"kind": "live"} and {"kind": "set"}.
void publish_live_change(const server::AppState& state, std::uint64_t length);

// Sets the session's status line from a task of its own (dropped when no
// session is held) and tells the browsers {"kind": "live"}.
void spawn_live_notice(std::shared_ptr<server::AppState> state, std::string message);

// GET /api/app/live: 401 without the pairing token, else 200 with the
// status view, or {"role": null} without a session. Play, stop and join
// answer with it too.
boost::asio::awaitable<http::Response> live_status_reply(std::shared_ptr<server::AppState> state,
                                                         const http::Request& request);

}  // namespace sorvani::live_session
