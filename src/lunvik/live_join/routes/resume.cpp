// Following the master again after a restart: the last set's live folder
// names the master and holds the token and the record received so far.

#include <utility>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/text/text.h"
#include "lunvik/live/last_set.h"
#include "lunvik/live/record.h"
#include "lunvik/live_join/routes/join_parts.h"
#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "server/state/jobs.h"

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;
using State = std::shared_ptr<server::AppState>;

// The session the live folder describes; none without a guest.json that
// reads. Blocking file work.
std::optional<live_session::LiveSession> session_on_disk(const State& state) {
  const std::filesystem::path sets = state->home / "sets";
  Result<std::string> last = fs::read_regular_text_file(live::last_set_path(sets));
  if (!last) return std::nullopt;
  const std::string set(text::trim(*last));
  // The name becomes a path: only a set's name may (never "..").
  if (!live::is_set_name(set)) return std::nullopt;
  live_session::LiveState& live = live_session::live_state(*state);
  Result<GuestFile> guest = live_session::read_guest_file(live.files, state->home, set);
  if (!guest) return std::nullopt;
  Result<Record> record = live_session::read_record_file(live.files, state->home, set);
  live_session::LiveSession session;
  session.set = set;
  session.master_set = guest->master_set;
  session.me = guest->me;
  session.record = record ? std::move(record).value() : live::new_live_record(set);
  session.status = "rejoining the master";
  session.master = guest->master;
  session.token = guest->token;
  session.is_guest = true;
  return session;
}

}  // namespace

net::awaitable<void> resume_live_session(State state) {
  auto read = [state] { return session_on_disk(state); };
  Result<std::optional<live_session::LiveSession>> found =
      co_await async::spawn_blocking(std::move(read));
  if (!found || !*found) co_return;
  {
    live_session::LiveState& live = live_session::live_state(*state);
    live_session::LiveWriteGuard held = co_await live.live.write();
    // A session made since the studio started (a join, a hosting) stays.
    if (held->has_value()) co_return;
    live_session::store_session(live, held, std::move(**found));
  }
  co_await start_guest_tasks(state);
}

async::TaskHandle start_resuming_live_session(State state) {
  const server::AppState& s = *state;
  return server::spawn_studio_task(s, "resume live session",
                                   [state = std::move(state)] { return resume_live_session(state); });
}

}  // namespace sorvani::live_join
