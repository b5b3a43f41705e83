#pragma once
// The assistant's routes. The router's token check has passed before
// these run.
//   GET  /api/assist/providers         the provider table, keys never shown
//   POST /api/app/keys                 {provider, key}: store or remove a key
//   GET  /api/assist/models?provider=  {"default", "models"}
//   POST /api/assist/chat              a ChatRequest; the turn's events as
//                                      server-sent events
// And, once the studio serves, the distinctions asked for after each render.

#include <memory>

#include "base/async/task.h"
#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::assist {

void add_assist_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// Follows the studio's events: after every render that ends with a master
// bounce, while a provider holds a key, asks that provider for the
// distinctions the master draws and records them.
async::TaskHandle start_distinctions_after_renders(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::assist
