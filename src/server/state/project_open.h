#pragma once
// What follows opening a project, wherever it was opened (the start-up,
// the open route): the modules' hooks, in the module list's order, over a
// copy of the project as it opened.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "server/state/app_state.h"

namespace sorvani::server {

// Runs every hook of `state->project_open_hooks`; nothing when no project
// is open. A hook that starts a job returns once it started it.
boost::asio::awaitable<void> prepare_open_project(std::shared_ptr<AppState> state);

}  // namespace sorvani::server
