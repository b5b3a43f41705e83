#pragma once
// Friends, joining and following a master's set:
//
//   POST /api/app/live/invite  {name}: a friend's invite (shown this once)
//   POST /api/app/live/revoke  {name}: the friend's invite and token refused
//                              from now on; answers the status view
//   POST /api/app/live/join    {invite, name?}: this studio joins a master's
//                              set as a guest; answers the status view
//
// and, on a master's peer router (join_peer_routes, registered from the
// module list):
//
//   POST /peer/join            {set, invite}: the invite code as proof; a
//                              peer token, the friend's name, the record's
//                              length, the hosted set's sample rate (so a
//                              guest's copy plays at the master's pitch)
//                              and the hosting's code, which the guest's
//                              proposals name
//   GET  /peer/record          ?since&wait: the record's entries from
//                              `since`, held open up to `wait` seconds
//                              while there is nothing new, and the entry
//                              before them ("before": seq, by, at_ms)
//
// guest_sync brings a guest's copy up to date with entries from its
// master (the record watcher calls it); resume_live_session follows the
// master again after a restart.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/task.h"
#include "base/error/error.h"
#include "base/http/router.h"
#include "base/json/value.h"
#include "lunvik/live_join/guest_tasks.h"
#include "records/live_set.h"
#include "server/state/app_state.h"

namespace sorvani::live_join {

void add_live_join_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// The studio's GuestTasks (live_join_state.h).
GuestTasks& guest_tasks(const server::AppState& state);

// The master's peer routes above (a live_session::PeerRoutes).
void join_peer_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// The service's guest_sync for this studio's guest (guest_place).
boost::asio::awaitable<Status> guest_sync(std::shared_ptr<server::AppState> state,
                                          std::string master, std::string token,
                                          std::vector<Entry> entries,
                                          std::optional<std::uint32_t> master_sample_rate = {});

// At start-up: the service's resume_from_disk, then the guest's tasks
// when it resumed a guest's session. Never fails; nothing is told.
boost::asio::awaitable<void> resume_live_session(std::shared_ptr<server::AppState> state);
async::TaskHandle start_resuming_live_session(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::live_join
