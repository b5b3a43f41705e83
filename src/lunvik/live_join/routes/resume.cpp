// Following the master again at start-up, as the last set's live folder
// says, then the guest's tasks.

#include <utility>

#include "lunvik/live_join/routes/join_parts.h"
#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_join/service.h"
#include "server/state/jobs.h"

namespace sorvani::live_join {

boost::asio::awaitable<void> resume_live_session(std::shared_ptr<server::AppState> state) {
  // Named first: g++ 12 mishandles a temporary argument of a co_await.
  GuestPlace place = guest_place(state);
  const bool resumed = co_await resume_from_disk(std::move(place));
  if (resumed) co_await start_guest_tasks(state);
}

async::TaskHandle start_resuming_live_session(std::shared_ptr<server::AppState> state) {
  const server::AppState& s = *state;
  return server::spawn_studio_task(s, "resume live session",
                                   [state = std::move(state)] { return resume_live_session(state); });
}

}  // namespace sorvani::live_join
