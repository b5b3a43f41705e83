#pragma once
// The open set rendered into its numbered bounces, and the bounces served
// back as WAV files (the browser plays them as media, so the token may come
// as the query value "t").

#include <memory>

#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::set_render {

void add_set_render_routes(http::Router& router, std::shared_ptr<server::AppState> state);

}  // namespace sorvani::set_render
