/*
 * Connects the studio's HTTP router and its peer endpoint to the live session held in LiveState.
 * Browser routes go straight onto the router passed in, while peer routes are kept as a list of
 * adders and replayed into a new router whenever peer_router runs. A request to a route made with
 * peer_endpoint passes a token check before its handler runs. Changes travel the other way, as a
 * record length on the change watch and as studio events for the browsers.
 */
#include "lunvik/live_session/routes/live_session_routes.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/discovery/discovery.h"
#include "base/json/value.h"
#include "base/log/log.h"
#include "lunvik/live/live_sessions.h"
#include "lunvik/live_session/routes/host_route.h"
#include "lunvik/live_session/status_view.h"
#include "lunvik/peer/master_links.h"
#include "lunvik/peer/peer_state.h"
#include "server/state/executor.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::live_session {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using server::AppState;
using State = std::shared_ptr<AppState>;

awaitable<Response> handle_status(State state, Request& request) {
  co_return co_await live_status_reply(std::move(state), request);
}

// The peer endpoint lets guests in only while a set is hosted here, and
// serves them the peer router. The hooks hold the studio state weakly: the
// state owns the endpoint.
void wire_peer_endpoint(const State& state) {
  // Without a PeerState among the subsystems there is nothing to hook up, and
  // add_live_session_routes still adds the browser routes.
  std::shared_ptr<peer::PeerState> peers = state->subsystems.find<peer::PeerState>();
  if (!peers) return;
  std::shared_ptr<LiveState> live = share_live_state(*state);
  peers->hooks.hosts_live_set = [weak = std::weak_ptr<LiveState>(live)]() -> awaitable<bool> {
    std::shared_ptr<LiveState> held_state = weak.lock();
    if (!held_state) co_return false;
    // The guard covers an optional session: an empty one and a guest's copy both give false, so a
    // studio that follows another's set lets no guests in through this hook.
    LiveReadGuard held = co_await held_state->live.read();
    co_return held->has_value() && !(*held)->is_guest;
  };
  peers->hooks.peer_router = [weak = std::weak_ptr<AppState>(state)]() {
    State app = weak.lock();
    // Once the studio state is gone the caller gets a router without routes instead of a null
    // pointer.
    if (!app) return std::make_shared<const http::Router>();
    return std::make_shared<const http::Router>(peer_router(std::move(app)));
  };
}

}  // namespace

LiveState& live_state(const server::AppState& state) { return state.subsystems.get<LiveState>(); }

std::shared_ptr<LiveState> share_live_state(const server::AppState& state) {
  return state.subsystems.share<LiveState>();
}

void add_live_session_routes(http::Router& router, std::shared_ptr<server::AppState> state) {
  wire_peer_endpoint(state);
  router.get("/api/app/live", server::with_state(state, handle_status));
  router.post("/api/app/live/host", host_endpoint(state));
}

void register_peer_routes(server::AppState& state, PeerRoutes add) {
  LiveState& live = live_state(state);
  std::lock_guard lock(live.peer_routes_mutex);
  live.peer_routes.push_back(add);
}

http::Router peer_router(std::shared_ptr<server::AppState> state) {
  std::vector<PeerRoutes> adders;
  {
    LiveState& live = live_state(*state);
    std::lock_guard lock(live.peer_routes_mutex);
    // Copied so that the mutex is released before the adders run: one that called
    // register_peer_routes under this lock would lock the same std::mutex twice.
    adders = live.peer_routes;
  }
  http::Router router;
  // The adders run in the order they were registered, each with its own shared hold on the state.
  for (const PeerRoutes add : adders) add(router, state);
  return router;
}

http::Endpoint peer_endpoint(std::shared_ptr<server::AppState> state, PeerHandler handler) {
  // Open to the router (it has no token check of its own); the peer token
  // is checked here before anything else, the body included.
  return http::open_access(http::Endpoint(
      [state = std::move(state), handler = std::move(handler)](Request& request)
          -> awaitable<Response> {
        // state and handler are read from the closure, not from the coroutine's frame, so the
        // endpoint must outlive the requests it is serving.
        std::shared_ptr<LiveState> live = share_live_state(*state);
        std::optional<std::string> sender = co_await authenticate_peer(*live, request.headers);
        // No sender covers both an unknown token and a revoked one; the headers are looked at a
        // second time to tell 403 from 401.
        if (!sender) co_return co_await peer_token_refusal(*live, request.headers);
        co_return co_await handler(state, request, std::move(*sender));
      }));
}

awaitable<Response> peer_token_refusal(LiveState& live, const http::Headers& headers) {
  // Named first: g++ 12 miscompiles a co_await in an if's condition here.
  auto asking = presents_revoked_token(live, headers);
  const bool revoked = co_await std::move(asking);
  if (revoked) co_return server::json_error(403, kRemovedFromSet);
  co_return server::json_error(401, kPeerTokenRejected);
}

void publish_live_change(const server::AppState& state, std::uint64_t length) {
  live_state(state).changes.send(length);
  server::broadcast_event(state, server::studio_event("live"));
  server::broadcast_event(state, server::studio_event("set"));
}

void spawn_live_notice(std::shared_ptr<server::AppState> state, std::string message) {
  auto notice = [state, message = std::move(message)]() mutable -> awaitable<void> {
    std::shared_ptr<LiveState> live = share_live_state(*state);
    {
      // This block ends the write lock before the event goes out, so a browser that answers the
      // event by asking for the status does not wait on this task. The event is sent even when no
      // session was held and the message was dropped.
      LiveWriteGuard held = co_await live->live.write();
      if (held->has_value()) (*held)->status = std::move(message);
    }
    server::broadcast_event(*state, server::studio_event("live"));
  };
  server::spawn_studio_task(*state, "live notice", std::move(notice));
}

awaitable<Response> live_status_reply(std::shared_ptr<server::AppState> state,
                                      const http::Request& request) {
  if (!server::check_bearer_token(*state, request.headers)) {
    co_return server::json_error(401, server::kTokenRejected);
  }
  std::shared_ptr<LiveState> live = share_live_state(*state);
  json::Value view;
  {
    // The view reads the session in place, so it is built under the read lock; writing it out as
    // text needs the view alone and happens after the release.
    LiveReadGuard held = co_await live->live.read();
    view = held->has_value() ? live_status_view(**held) : no_live_session_view();
  }
  co_return http::json_reply(json::write_value_compact(view));
}

}  // namespace sorvani::live_session
