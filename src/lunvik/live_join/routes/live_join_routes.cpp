/*
 * Connects the join service to the studio: it gathers the shared states a guest works on into a
 * GuestPlace, runs the service's sync on it, and registers the friend and join routes.
 */
#include "lunvik/live_join/routes/live_join_routes.h"

#include "lunvik/live/set_store.h"
#include "lunvik/live_join/join_limit.h"
#include "lunvik/live_join/routes/join_parts.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/peer/peer_state.h"

namespace sorvani::live_join {

GuestTasks& guest_tasks(const server::AppState& state) { return state.subsystems.get<GuestTasks>(); }

GuestPlace guest_place(const std::shared_ptr<server::AppState>& state) {
  // The callbacks hold the state weakly, so a GuestPlace that outlives the studio does not keep it
  // alive through them; once it is gone they do nothing.
  std::weak_ptr<server::AppState> weak = state;
  return GuestPlace{
      live_session::share_live_state(*state), state->subsystems.share<live::SetStore>(),
      state->subsystems.share<peer::PeerState>(), state->home,
      [weak](std::string status) {
        if (std::shared_ptr<server::AppState> held = weak.lock()) {
          live_session::spawn_live_notice(std::move(held), std::move(status));
        }
      },
      [weak](std::uint64_t length) {
        if (std::shared_ptr<server::AppState> held = weak.lock()) live_session::publish_live_change(*held, length);
      }};
}

boost::asio::awaitable<Status> guest_sync(std::shared_ptr<server::AppState> state, std::string master,
                                          std::string token, std::vector<Entry> entries,
                                          std::optional<std::uint32_t> master_sample_rate) {
  // Named first: g++ 12 mishandles a temporary argument of a co_await.
  GuestPlace place = guest_place(state);
  // Passing a GuestPlace first picks the service's overload, so this does not call itself.
  co_return co_await guest_sync(std::move(place), std::move(master), std::move(token), std::move(entries),
                                master_sample_rate);
}

void add_live_join_routes(http::Router& router, std::shared_ptr<server::AppState> state) {
  register_friend_routes(router, state);
  // The last use of state, so it may be moved; the call before it needs its own copy.
  register_join_route(router, std::move(state));
}

}  // namespace sorvani::live_join
