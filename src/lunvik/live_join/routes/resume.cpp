// The last set's live folder at start-up: a set.mix that a crash left
// behind the record is brought level with it, and a guest follows its
// master again (the folder names the master and holds the token and the
// record received so far).

#include <utility>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "lunvik/live/last_set.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_join/routes/join_parts.h"
#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "server/state/jobs.h"

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;
using State = std::shared_ptr<server::AppState>;

// The set <home>/sets/.last names; none when it names none. The name
// becomes a path: only a set's name may (never "..").
std::optional<std::string> last_set_name(const State& state) {
  Result<std::string> last = fs::read_regular_text_file(live::last_set_path(state->home / "sets"));
  if (!last) return std::nullopt;
  std::string set(text::trim(*last));
  if (!live::is_set_name(set)) return std::nullopt;
  return set;
}

bool written_before(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code a_failed, b_failed;
  const auto a_time = std::filesystem::last_write_time(a, a_failed);
  const auto b_time = std::filesystem::last_write_time(b, b_failed);
  return !a_failed && !b_failed && a_time < b_time;
}

// The set.mix that brings the set level with its record when a crash left
// it behind: it holds the mix text as an earlier entry left it and was
// written before the record. A set.mix changed by hand since the live set
// (newer than the record) is the producer's and stays. Blocking file work.
std::optional<std::string> mix_to_level(const State& state, const std::string& set) {
  live_session::LiveState& live = live_session::live_state(*state);
  Result<Record> record = live_session::read_record_file(live.files, state->home, set);
  if (!record) return std::nullopt;
  const std::filesystem::path folder = state->home / "sets" / set;
  const std::filesystem::path record_file =
      live_session::live_folder(state->home, set) / live_session::kRecordFileName;
  if (!written_before(live::set_mix_path(folder), record_file)) return std::nullopt;
  return live::mix_left_behind(record->entries, live::read_set_mix(folder));
}

net::awaitable<void> level_mix_with_record(const State& state, const std::string& set) {
  auto decide = [state, set] { return mix_to_level(state, set); };
  Result<std::optional<std::string>> level = co_await async::spawn_blocking(std::move(decide));
  if (!level || !*level) co_return;
  live::SetStore& store = state->subsystems.get<live::SetStore>();
  Status written = co_await store.write_mix_at(state->home / "sets" / set, std::move(**level));
  if (written) {
    log::get("sorvani")->info("set.mix of the set {} was behind its live record (the studio stopped "
                              "between the two); brought it level",
                              set);
  } else {
    log::get("sorvani")->warn("set.mix of the set {} is behind its live record and could not be "
                              "brought level: {}",
                              set, written.error().one_line());
  }
}

// The session the live folder describes; none without a guest.json that
// reads. Blocking file work.
std::optional<live_session::LiveSession> session_on_disk(const State& state, const std::string& set) {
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
  auto named = [state] { return last_set_name(state); };
  Result<std::optional<std::string>> last = co_await async::spawn_blocking(std::move(named));
  if (!last || !*last) co_return;
  const std::string set = **last;
  co_await level_mix_with_record(state, set);
  auto read = [state, set] { return session_on_disk(state, set); };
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
