#pragma once
// Playing a live set, in the studio:
//
//   POST /api/app/live/play      the master starts the set (body {"bar"})
//   POST /api/app/live/stop      the master stops it
//   POST /api/app/live/propose   mix lines and programs: judged by the
//                                master, or checked here and sent to it
//   POST /api/app/live/end       ends hosting or following
//
// and the master's peer routes GET /peer/track/:hash, GET /peer/clock and
// POST /peer/propose (play_peer_routes, registered from the module list).
// The guest's tasks (record watcher, clock sync), which the join and the
// resume start, are made here for the module list to give live join.

#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/http/router.h"
#include "lunvik/live/live_fwd.h"
#include "lunvik/live_join/guest_tasks.h"
#include "lunvik/live_play/guest_tasks.h"
#include "server/state/app_state.h"

namespace sorvani::live_play {

// The set routes' view of the live session (the state live::LiveSessions,
// which the module list keeps): the role this studio plays, the track-edit
// guard and the sharing of track changes with the guests.
std::shared_ptr<live::LiveSessions> studio_live_sessions(const server::AppState& state);

void add_live_play_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// The master's peer routes above (a live_session::PeerRoutes).
void play_peer_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// The guest's clock and record tasks as the studio runs them, for live
// join's GuestTasks.
live_join::GuestTasks studio_guest_tasks();

// The guest's tasks wired to the studio: requests through its peer
// endpoint (or plain HTTP to an address), each batch to the guest sync,
// status lines as live notices.
GuestHooks guest_hooks(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::live_play
