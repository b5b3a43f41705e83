/*
 * Serves the HTTP side of live play: the studio's own play, stop, propose and end, and the track,
 * clock and propose routes that peers call. A handler gathers the live state, the set store and
 * the home into a MasterPlace, awaits the act, and turns its result into a reply. When an act
 * gives a new record length, it is published after the act has returned and before the reply is
 * built. PlaySessions offers the same guards and track sharing to the set routes through an
 * interface. The rest supplies a guest's background tasks with hooks, of which sync and notice
 * hold the app state weakly.
 */
#include "lunvik/live_play/routes/live_play_routes.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "base/async/blocking.h"
#include "base/async/task.h"
#include "base/fs/fs.h"
#include "base/json/value.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/live_sessions.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_play/master_acts.h"
#include "lunvik/live_play/proposal_files.h"
#include "lunvik/live_play/service.h"
#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/peer/master_links.h"
#include "lunvik/peer/peer_state.h"
#include "records/live_bodies.h"
#include "server/state/executor.h"
#include "server/state/helpers.h"

namespace sorvani::live_play {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using server::AppState;
using State = std::shared_ptr<AppState>;

// The place refers to the live state and the set store inside `state` and copies only the home.
// Whoever awaits an act on it must therefore keep the state alive until the act ends; the route
// coroutines do so by holding a State in their own frame.
MasterPlace master_place(const AppState& state) {
  return MasterPlace{live_session::live_state(state), state.subsystems.get<live::SetStore>(), state.home};
}

// Shared ending of play and stop. A failed act is answered with its error and publishes nothing;
// otherwise the new length goes out first, and then the caller gets the live status.
awaitable<Response> after_change(State state, const Request& request, Result<std::uint64_t> length) {
  if (!length) co_return http::error_reply(length.error());
  live_session::publish_live_change(*state, *length);
  co_return co_await live_session::live_status_reply(std::move(state), request);
}

awaitable<Response> play_route(State state, Request& request, PlayBody body) {
  auto starting = start_live_set(master_place(*state), body.bar);
  Result<std::uint64_t> length = co_await std::move(starting);
  // The state may be moved away only now, since the act awaited above worked through references
  // into it.
  co_return co_await after_change(std::move(state), request, std::move(length));
}

awaitable<Response> stop_route(State state, Request& request) {
  auto stopping = stop_live_set(master_place(*state));
  Result<std::uint64_t> length = co_await std::move(stopping);
  co_return co_await after_change(std::move(state), request, std::move(length));
}

// The peer state is shared and lives as long as the place does, while the live state and the set
// store remain references tied to `state`.
ProposePlace propose_place(const AppState& state) {
  return ProposePlace{master_place(state), state.subsystems.share<peer::PeerState>()};
}

// The answer, the accepted change published first.
Response answer_reply(const AppState& state, Result<ProposalAnswer> answer) {
  // Only a failed Result becomes an error reply. An answer brings its own status and body, and a
  // length just when there is a change to publish.
  if (!answer) return http::error_reply(answer.error());
  if (answer->length) live_session::publish_live_change(state, *answer->length);
  return http::json_reply(json::write_value_compact(answer->body), answer->status);
}

awaitable<Response> propose_route(State state, Request&, Proposal proposal) {
  auto proposing = propose(propose_place(*state), std::move(proposal));
  Result<ProposalAnswer> answer = co_await std::move(proposing);
  co_return answer_reply(*state, std::move(answer));
}

awaitable<Response> end_route(State state, Request&) {
  (void)co_await end_live_session(live_session::live_state(*state), state->home);
  // Sent whether or not there was a session, as the result above is dropped: ending twice gives
  // the same event and the same reply.
  server::broadcast_event(*state, server::studio_event("live"));
  json::Value::Object reply;
  reply.emplace("role", json::Value());
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

// What the set routes ask of the live session. The state is the one that
// holds this view, so it outlives it.
class PlaySessions final : public live::LiveSessions {
 public:
  explicit PlaySessions(const AppState& state) : state_(state) {}

  awaitable<std::optional<live::LiveRole>> running() override {
    // The guard is held until the return, so the session cannot be taken out between the test for
    // it and the reading of is_guest.
    auto held = co_await live_session::live_state(state_).live.read();
    if (!*held) co_return std::nullopt;
    co_return (*held)->is_guest ? live::LiveRole::follows : live::LiveRole::hosts;
  }
  awaitable<std::optional<std::string>> track_edit_refusal() override {
    co_return co_await live_track_edit_guard(live_session::live_state(state_));
  }
  awaitable<std::optional<std::string>> tracks_refusal(const SetFile& next) override {
    co_return co_await shared_tracks_refusal(live_session::live_state(state_), next);
  }
  awaitable<void> share_track_changes() override {
    // The namespace is needed: inside the class the bare name finds this method, which hides the
    // free function.
    auto sharing = live_play::share_track_changes(master_place(state_));
    const std::optional<std::uint64_t> length = co_await std::move(sharing);
    // No length comes back when the tracks are unchanged or when the save failed, and then the
    // record has nothing new to publish.
    if (length) live_session::publish_live_change(state_, *length);
  }

 private:
  const AppState& state_;
};

// ---- the master's peer routes

struct OpenedTrack {
  std::shared_ptr<const http::FileHandle> file;
  std::uint64_t size = 0;
};

Result<OpenedTrack> open_track(const fs::Path& path) {
  auto opened = fs::open_regular_file(path);
  if (!opened) return fail(ErrorKind::not_found, opened.error().message);
  // release() gives the descriptor up to the new handle, so `opened` no longer owns it when it
  // goes out of scope.
  auto file = std::make_shared<const http::FileHandle>(opened->release());
  struct stat info {};
  // The size is asked of the open descriptor, not of the path, so it belongs to the very file that
  // is sent even if another is put at that path meanwhile.
  if (::fstat(file->fd(), &info) != 0) return fail(ErrorKind::not_found, fs::last_os_error_text());
  return OpenedTrack{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

// Opening can wait on the disk, so it runs as blocking work. The closure owns its path because it
// may run after this function has returned.
awaitable<Result<OpenedTrack>> start_open_track(fs::Path path) {
  return async::spawn_blocking([path = std::move(path)] { return open_track(path); });
}

// The track's bytes are sent from its file as they are read, so a large
// track costs the master no copy of it in memory.
awaitable<Response> peer_track(State state, Request& request, std::string) {
  std::string hash(request.param("hash"));
  auto finding = shared_track_file(master_place(*state), std::move(hash));
  Result<fs::Path> path = co_await std::move(finding);
  // Whatever kind of failure came back, the peer sees a 404 with its message.
  if (!path) co_return server::json_error(404, path.error().message);
  auto opening = start_open_track(std::move(*path));
  Result<OpenedTrack> opened = co_await std::move(opening);
  if (!opened) co_return server::json_error(404, opened.error().message);
  Response reply;
  reply.headers.set("Content-Type", "application/octet-stream");
  // The reply takes over the shared handle, which keeps the file open after this coroutine's frame
  // is gone.
  reply.file = http::FileBody{std::move(opened->file), 0, opened->size};
  co_return reply;
}

// The time is read while the request is being answered, so on arrival it is already behind by the
// reply's journey.
awaitable<Response> peer_clock(State, Request&, std::string) {
  json::Value::Object reply;
  reply.emplace("ms", json::Value(live::unix_millis_now()));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

awaitable<Response> peer_propose(State state, Request& request, std::string sender, Proposal proposal) {
  std::optional<std::string> hosting;
  // A query without the key leaves `hosting` as none, which is not the same as an empty name. The
  // value is copied because the query gives only a view.
  if (std::optional<std::string_view> named = request.query_value(kHostingQueryKey)) hosting = std::string(*named);
  auto taking = take_friend_proposal(master_place(*state), std::move(sender), std::move(hosting), std::move(proposal));
  Result<ProposalAnswer> answer = co_await std::move(taking);
  co_return answer_reply(*state, std::move(answer));
}

// Being a coroutine with parameters by value, it keeps the peers and the master's name in its own
// frame until the answer arrives, even if the hook that called it is gone.
awaitable<Result<peer::PeerAnswer>> ask_master(std::shared_ptr<peer::PeerState> peers, std::string master,
                                               peer::PeerCall call) {
  co_return co_await peer::send_peer_request(std::move(peers), master, std::move(call));
}

}  // namespace

void play_peer_routes(http::Router& router, State state) {
  router.get("/peer/track/:hash", live_session::peer_endpoint(state, peer_track));
  router.get("/peer/clock", live_session::peer_endpoint(state, peer_clock));
  router.post("/peer/propose",
              live_session::peer_json_endpoint<Proposal>(state, read_proposal_body, peer_propose));
  // Wider than the 1 MB a proposal may carry, since JSON escapes make a body longer than what it
  // holds. The sizes proper are checked after parsing.
  router.body_limit("/peer/propose", kProposalBodyLimit);
}

namespace {

// A coroutine of its own, so the batch and the link live in its frame and
// not in a lambda's captures.
awaitable<Status> sync_while_open(std::weak_ptr<AppState> weak, GuestLink link, std::vector<Entry> batch,
                                  std::optional<std::uint32_t> sample_rate) {
  // From here the app state is held strongly until the sync is over. If it is already gone the
  // batch is not synced, and the caller gets a failure to handle.
  State held = weak.lock();
  if (!held) co_return fail("the studio is closing");
  co_return co_await live_join::guest_sync(std::move(held), std::move(link.master), std::move(link.token),
                                           std::move(batch), sample_rate);
}

awaitable<void> measure_now(State state) {
  GuestHooks hooks = guest_hooks(state);
  co_await measure_master_clock(live_session::share_live_state(*state), std::move(hooks));
}

async::TaskHandle start_record_watcher(State state) {
  // The closure takes the live state and the hooks but not `state`, so a long-running task does
  // not by itself hold the whole app state open.
  auto watch = [live = live_session::share_live_state(*state), hooks = guest_hooks(state)]() {
    return record_watcher(live, hooks);
  };
  return async::spawn_task(server::executor_of(*state), std::move(watch), "record-watcher");
}

async::TaskHandle start_clock_sync(State state) {
  auto sync = [live = live_session::share_live_state(*state), hooks = guest_hooks(state)]() {
    return clock_sync_task(live, hooks);
  };
  return async::spawn_task(server::executor_of(*state), std::move(sync), "clock-sync");
}

}  // namespace

std::shared_ptr<live::LiveSessions> studio_live_sessions(const AppState& state) {
  return std::make_shared<PlaySessions>(state);
}

void add_live_play_routes(http::Router& router, State state) {
  router.post("/api/app/live/play", http::json_endpoint<PlayBody>(
                                        read_play_body, [state](Request& request, PlayBody body) {
                                          // Each request passes on its own copy of the shared
                                          // pointer, which the coroutine keeps while it is
                                          // suspended; the handler's copy stays for the next
                                          // request.
                                          return play_route(state, request, std::move(body));
                                        }));
  router.post("/api/app/live/stop", server::with_state(state, stop_route));
  router.post("/api/app/live/propose",
              http::json_endpoint<Proposal>(read_proposal_body, [state](Request& request, Proposal body) {
                return propose_route(state, request, std::move(body));
              }));
  router.body_limit("/api/app/live/propose", kProposalBodyLimit);
  router.post("/api/app/live/end", server::with_state(state, end_route));
}

// Fills the slots that live_join declares, so the join code can start these tasks through plain
// function values.
live_join::GuestTasks studio_guest_tasks() {
  live_join::GuestTasks tasks;
  tasks.measure_master_clock = measure_now;
  tasks.start_record_watcher = start_record_watcher;
  tasks.start_clock_sync = start_clock_sync;
  return tasks;
}

GuestHooks guest_hooks(State state) {
  // Tasks may keep their hooks for long, and a strong pointer in them would keep the app state
  // alive for that time.
  std::weak_ptr<AppState> weak = state;
  GuestHooks hooks;
  // Needs the peer state alone, so it shares that directly and has no app state to lock.
  hooks.ask_master = [peers = state->subsystems.share<peer::PeerState>()](std::string master,
                                                                          peer::PeerCall call) {
    return ask_master(peers, std::move(master), std::move(call));
  };
  hooks.sync = [weak](GuestLink link, std::vector<Entry> batch, std::optional<std::uint32_t> sample_rate) {
    return sync_while_open(weak, std::move(link), std::move(batch), sample_rate);
  };
  hooks.notice = [weak](std::string status) {
    // With the app state gone a notice is quietly dropped, unlike a sync, which has to report a
    // result.
    if (State held = weak.lock()) live_session::spawn_live_notice(std::move(held), std::move(status));
  };
  return hooks;
}

}  // namespace sorvani::live_play
