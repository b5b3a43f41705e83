#pragma once
// The touchpad's routes on the app router (behind its token check, which
// takes the token from the query as `t` on these two paths as well):
//   GET /api/app/touchpad/info  the device report, searched afresh
//   GET /api/app/touchpad       server-sent events: "info" with the device
//                               report, then a "frame" per frame of fingers
// A touchpad that cannot be read, or a reader that does not start, answers
// the stream with 503 and {"error": text}.

#include <memory>

#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::touchpad {

void add_touchpad_routes(http::Router& router, std::shared_ptr<server::AppState> state);

}  // namespace sorvani::touchpad
