#pragma once
// The open live set in the studio (its states: live_state.h).
//
//   GET  /api/app/set          the snapshot of the open set (set_snapshot.h)
//   GET  /api/app/sets         {"open": <name or null>, "sets": [<folders>]}
//   POST /api/app/sets         {name}: creates the set and opens it
//   POST /api/app/set/open     {name}: opens a listed set
//   PUT  /api/app/set/source   {source}: saves set.mix, answers the snapshot
//   POST /api/app/set/check    {source}: {"check", "timeline"}, saves nothing
//   POST /api/app/set/prompt   {request, at?}: mix lines from the assistant
//
// Opening and creating remember the set's folder name in <home>/sets/.last
// and publish {"kind": "set"}; so does saving the source. Every other set
// route first calls restore_last_set, and every route that changes the set
// answers with set_snapshot_reply.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/async/task.h"
#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::live {

void add_live_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// The service's restore_last_set over the studio's set store.
boost::asio::awaitable<void> restore_last_set(std::shared_ptr<server::AppState> state);

// After restore_last_set: 200 with the open set's snapshot, or 409 "no set
// is open: create one".
boost::asio::awaitable<http::Response> set_snapshot_reply(std::shared_ptr<server::AppState> state);

// At start-up: reopens the last set, so the first request finds it open.
async::TaskHandle start_restoring_last_set(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::live
