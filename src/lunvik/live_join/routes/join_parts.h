#pragma once
// The parts of this folder that add_live_join_routes puts together.

#include <memory>
#include <string>

#include "base/http/router.h"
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

}  // namespace sorvani::live_join
