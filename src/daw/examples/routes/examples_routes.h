#pragma once
// The sound-example routes: list and upload, notes, delete, peaks, hits
// and profile of one example, and the match of a song range against one.

#include <memory>

#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::examples {

void add_examples_routes(http::Router& router, std::shared_ptr<server::AppState> state);

}  // namespace sorvani::examples
