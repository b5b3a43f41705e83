#include "lunvik/live_join/routes/live_join_routes.h"

#include "lunvik/live_join/join_limit.h"
#include "lunvik/live_join/routes/join_parts.h"
#include "lunvik/live_session/routes/live_session_routes.h"

namespace sorvani::live_join {

GuestTasks& guest_tasks(const server::AppState& state) { return state.subsystems.get<GuestTasks>(); }

void make_live_join_states(server::AppState& state) {
  if (!state.subsystems.find<GuestTasks>()) {
    state.subsystems.add(std::make_shared<GuestTasks>());
  }
  if (!state.subsystems.find<JoinLimiter>()) state.subsystems.add(std::make_shared<JoinLimiter>());
  live_session::register_peer_routes(state, join_peer_routes);
}

void add_live_join_routes(http::Router& router, std::shared_ptr<server::AppState> state) {
  register_friend_routes(router, state);
  register_join_route(router, std::move(state));
}

}  // namespace sorvani::live_join
