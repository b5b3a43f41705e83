#pragma once
// The live session's place in the studio state:
//
//   LiveState& live = state->subsystems.get<live_session::LiveState>();
//   {
//     auto held = co_await live.live.write();   // the live lock
//     if (!*held) ...                           // no live set here
//     LiveSession& session = **held;
//     ... change it, save_live_files(...) while still holding the lock ...
//   }                                           // released
//   publish_live_change(state, length);         // routes header
//
// Lock order: the live lock before the open set's lock (live::SetStore),
// the open set's released first. Nobody holds the live lock across a
// request to another studio, a wait on `changes` or a read of a track.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/async/rw_lock.h"
#include "base/async/watch.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session.h"

namespace sorvani::http {
class Router;
}
namespace sorvani::server {
struct AppState;
}

namespace sorvani::live_session {

// Adds a folder's routes to the master's peer router.
using PeerRoutes = void (*)(http::Router& router, std::shared_ptr<server::AppState> state);

using LiveSlot = std::optional<LiveSession>;
using LiveReadGuard = async::ReadGuard<LiveSlot>;
using LiveWriteGuard = async::WriteGuard<LiveSlot>;

struct LiveState {
  LiveState();

  // The live lock over the session; empty: no live set.
  async::RwLock<LiveSlot> live;
  // The record's length at the last published change. Receivers subscribe
  // before they read the record, then wait for the value to change.
  async::WatchSender<std::uint64_t> changes;
  // Counts the revocations of friends: a record request of a friend that
  // waits for a change hears of it and ends once its token is refused.
  async::WatchSender<std::uint64_t> revocations;
  // The owners of record.json, peers.json and guest.json.
  LiveFiles files;
  // The generation of the session stored last; changed under the write
  // lock only (store_session).
  std::uint64_t last_generation = 0;
  // The adders of the master's peer routes, in the order the folders that
  // serve them registered (register_peer_routes).
  std::mutex peer_routes_mutex;
  std::vector<PeerRoutes> peer_routes;
};

// Stores `session` in the slot the caller holds for writing, dropping the
// one held there (its tasks aborted), with the next generation number: a
// result measured for an earlier session (a clock sample) compares its
// generation and never lands in a later one.
void store_session(LiveState& state, LiveWriteGuard& held, LiveSession session);

}  // namespace sorvani::live_session
