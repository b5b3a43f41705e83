#pragma once
// A copy of the open project for handlers and jobs that work outside the
// store's lock (a coroutine header: only files that await include it).

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "records/owned_session.h"
#include "server/state/app_state.h"

namespace sorvani::server {

struct ProjectSnapshot {
  Path dir;
  OwnedSession session;
};

// Copies of the open project's folder and session, taken under the read
// lock, which is released before returning; none when no project is open.
boost::asio::awaitable<std::optional<ProjectSnapshot>> snapshot_open_project(
    AppState& state);

}  // namespace sorvani::server
