#include "lunvik/live_join/routes/live_join_routes.h"

#include "lunvik/live_join/join_limit.h"
#include "lunvik/live_join/routes/join_parts.h"
#include "lunvik/live_play/guest_tasks.h"
#include "lunvik/live_play/routes/live_play_routes.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "server/state/jobs.h"

namespace sorvani::live_join {
namespace {

using State = std::shared_ptr<server::AppState>;

// The watcher's and the clock's hooks, handing each batch to guest_sync.
live_play::GuestHooks sync_hooks(const State& state) {
  live_play::GuestSync sync = [](State held, live_session::GuestLink link,
                                 std::vector<Entry> batch) {
    return guest_sync(std::move(held), std::move(link.master), std::move(link.token),
                      std::move(batch));
  };
  return live_play::guest_hooks(state, std::move(sync));
}

GuestTasks studio_guest_tasks() {
  GuestTasks tasks;
  tasks.measure_master_clock = [](State state) {
    return live_play::measure_master_clock(live_session::share_live_state(*state),
                                           sync_hooks(state));
  };
  tasks.start_record_watcher = [](State state) {
    auto body = [live = live_session::share_live_state(*state), hooks = sync_hooks(state)] {
      return live_play::record_watcher(live, hooks);
    };
    return server::spawn_studio_task(*state, "record watcher", std::move(body));
  };
  tasks.start_clock_sync = [](State state) {
    auto body = [live = live_session::share_live_state(*state), hooks = sync_hooks(state)] {
      return live_play::clock_sync_task(live, hooks);
    };
    return server::spawn_studio_task(*state, "clock sync", std::move(body));
  };
  return tasks;
}

}  // namespace

GuestTasks& guest_tasks(const server::AppState& state) { return state.subsystems.get<GuestTasks>(); }

void make_live_join_states(server::AppState& state) {
  if (!state.subsystems.find<GuestTasks>()) {
    state.subsystems.add(std::make_shared<GuestTasks>(studio_guest_tasks()));
  }
  if (!state.subsystems.find<JoinLimiter>()) state.subsystems.add(std::make_shared<JoinLimiter>());
  live_session::register_peer_routes(state, join_peer_routes);
}

void add_live_join_routes(http::Router& router, std::shared_ptr<server::AppState> state) {
  register_friend_routes(router, state);
  register_join_route(router, std::move(state));
}

}  // namespace sorvani::live_join
