// Inviting and revoking friends of the hosted set. A change of the friends
// list is saved before it is told: a save that fails puts the list back and
// answers 500.

#include <utility>

#include "base/http/router.h"
#include "base/json/body.h"
#include "lunvik/live/codes.h"
#include "lunvik/live_join/friends.h"
#include "lunvik/live_join/routes/join_parts.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/live_session/service.h"
#include "lunvik/live_session/status_view.h"
#include "server/state/helpers.h"

namespace sorvani::json {
// Tells the JSON reader which member of the body fills NameBody; both friend routes share this
// shape.
template <>
struct Record<live_join::NameBody> {
  static constexpr std::string_view name = "NameBody";
  static constexpr auto fields = Fields{field("name", &live_join::NameBody::name)};
};
}  // namespace sorvani::json

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;
using State = std::shared_ptr<server::AppState>;

constexpr std::string_view kHostFirst = "host the set first";

json::ReadResult<NameBody> read_name_body(std::string_view bytes) {
  return json::read_json_body<NameBody>(bytes);
}

// Saves the friends list the change left, off the runtime, or puts the
// old one back.
net::awaitable<Status> save_friends(const State& state, live_session::LiveSession& session,
                                    std::vector<Peer> previous) {
  live_session::LiveState& live = live_session::live_state(*state);
  // Awaited while the caller still holds the write guard, so no reader of the live state sees a
  // friends list that is then put back.
  auto saving = live_session::save_session_files(live, state->home, session);
  Status saved = co_await std::move(saving);
  // The session is restored in memory only on failure; after a good save the previous list is
  // simply dropped.
  if (!saved) session.peers = std::move(previous);
  co_return saved;
}

// Checks the name before taking the live state, so a bad one answers 422 without waiting for the
// lock. The edit, the save and the reply's contents are then done under one write guard, which the
// inner block releases before the event is broadcast.
net::awaitable<http::Response> handle_invite(State state, http::Request&, NameBody body) {
  Result<std::string> name = checked_friend_name(body.name);
  if (!name) co_return server::json_error(422, name.error().message);
  json::Value::Object reply;
  {
    live_session::LiveWriteGuard held = co_await live_session::live_state(*state).live.write();
    // No session at all and a guest's session are refused alike, since only a host has friends to
    // invite.
    if (!*held || (*held)->is_guest) co_return server::json_error(409, kHostFirst);
    live_session::LiveSession& session = **held;
    // Copied before invite_friend edits the list in place; save_friends needs it to undo the
    // change.
    std::vector<Peer> previous = session.peers;
    const std::string code = live::random_code();
    if (Status invited = invite_friend(session.peers, *name, code); !invited) {
      co_return server::json_error(409, invited.error().message);
    }
    if (Status saved = co_await save_friends(state, session, std::move(previous)); !saved) {
      co_return server::json_error(500, saved.error().one_line());
    }
    // Built after the save has succeeded, so an invite that is handed out belongs to a friend
    // already on disk.
    reply.emplace("invite", live::invite_url(session.addr.value_or(""), session.master_set, code));
    reply.emplace("name", *name);
  }
  server::broadcast_event(*state, server::studio_event("live"));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

// Follows the same steps as handle_invite, but takes the name as sent, answers 404 when
// revoke_friend fails, and replies with the status view instead of an invite.
net::awaitable<http::Response> handle_revoke(State state, http::Request&, NameBody body) {
  json::Value view;
  {
    live_session::LiveWriteGuard held = co_await live_session::live_state(*state).live.write();
    if (!*held || (*held)->is_guest) co_return server::json_error(409, kHostFirst);
    live_session::LiveSession& session = **held;
    std::vector<Peer> previous = session.peers;
    if (Status revoked = revoke_friend(session.peers, body.name); !revoked) {
      co_return server::json_error(404, revoked.error().message);
    }
    if (Status saved = co_await save_friends(state, session, std::move(previous)); !saved) {
      co_return server::json_error(500, saved.error().one_line());
    }
    // Taken while the guard is held, because session refers into the guarded state and must not be
    // used after the block.
    view = live_session::live_status_view(session);
  }
  // The friend's record request that waits now ends with its token refused.
  live_session::LiveState& live = live_session::live_state(*state);
  // Raised after the save and outside the guard, so a request woken by the new number finds the
  // friend already gone from the list. A failed save has returned earlier and wakes nobody.
  live.revocations.send_replace(live.revocations.borrow() + 1);
  server::broadcast_event(*state, server::studio_event("live"));
  co_return http::json_reply(json::write_value_compact(view));
}

}  // namespace

// Each handler captures its own shared pointer, so the state lives as long as the router keeps the
// routes.
void register_friend_routes(http::Router& router, State state) {
  router.post("/api/app/live/invite",
              http::json_endpoint<NameBody>(read_name_body, [state](http::Request& request, NameBody body) {
                return handle_invite(state, request, std::move(body));
              }));
  router.post("/api/app/live/revoke",
              http::json_endpoint<NameBody>(read_name_body, [state](http::Request& request, NameBody body) {
                return handle_revoke(state, request, std::move(body));
              }));
}

}  // namespace sorvani::live_join
