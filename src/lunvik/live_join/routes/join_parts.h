#pragma once
// The parts of this folder that add_live_join_routes puts together.

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/http/router.h"
#include "lunvik/live_join/service.h"
#include "records/live_set.h"
#include "server/state/app_state.h"

namespace sorvani::live_join {

// The body of the invite and revoke routes.
struct NameBody {
  std::string name;
};

// POST /api/app/live/invite and /revoke.
void register_friend_routes(http::Router& router, std::shared_ptr<server::AppState> state);
// POST /api/app/live/join.
void register_join_route(http::Router& router, std::shared_ptr<server::AppState> state);

// The guest's place in the studio: its live state, the set store, the peer
// endpoint and the home, telling through live notices and the live change.
GuestPlace guest_place(const std::shared_ptr<server::AppState>& state);

// Measures the master's clock once, then starts the record watcher and the
// clock sync of the guest's session and hands them to it (the join and the
// resume at start-up alike); a session ended meanwhile takes none.
boost::asio::awaitable<void> start_guest_tasks(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::live_join
