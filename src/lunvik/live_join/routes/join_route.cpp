// Joining a master's set: the invite read, the master asked for a peer
// token, the local copy made, the guest session stored, the copy opened,
// and the guest's clock and record tasks started. Nothing is told as done
// that is not on disk; a session that appeared while the master was asked
// is kept, and the join refused.

#include <utility>

#include "base/http/stream_client.h"
#include "base/text/text.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live_join/friends.h"
#include "lunvik/live_join/invite.h"
#include "lunvik/live_join/routes/join_parts.h"
#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_join/service.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/peer/master_links.h"
#include "lunvik/peer/peer_state.h"
#include "records/live_bodies.h"
#include "server/state/helpers.h"

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;
using State = std::shared_ptr<server::AppState>;
using namespace std::chrono_literals;

constexpr std::string_view kAlreadyLive = "a live set is already running here: end it first";
constexpr std::string_view kMasterRefused = "the master refused";
constexpr std::string_view kNoToken = "the master answered without a token";
// A token longer than this is no token of ours.
constexpr std::size_t kTokenMaxBytes = 256;

net::awaitable<bool> live_session_held(const State& state) {
  live_session::LiveReadGuard held = co_await live_session::live_state(*state).live.read();
  co_return held->has_value();
}

// What the master's join reply gives the guest.
struct Admission {
  std::string token;
  std::optional<std::string> name;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::string> hosting;  // which hosting it joins; none from a master that names none
};

std::optional<std::string> text_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (!member || member->kind() != json::Value::Kind::String) return std::nullopt;
  return member->as_string();
}

// The token must be fit to send back in a header and to keep in guest.json.
bool is_usable_token(std::string_view token) {
  return !token.empty() && token.size() <= kTokenMaxBytes && http::is_field_value(token) &&
         text::trim(token).size() == token.size();
}

net::awaitable<Result<Admission>> ask_master(const State& state, const Invite& invite) {
  json::Value::Object body;
  body.emplace("invite", invite.code);
  body.emplace("set", invite.set);
  peer::PeerCall call{http::Method::Post, "/peer/join", std::nullopt,
                      json::Value(std::move(body)), 30s};
  std::shared_ptr<peer::PeerState> peers = state->subsystems.share<peer::PeerState>();
  Result<peer::PeerAnswer> answer =
      co_await peer::send_peer_request(std::move(peers), invite.address, std::move(call));
  if (!answer) co_return fail(ErrorKind::internal, answer.error().message);  // 502
  if (answer->status < 200 || answer->status > 299) {
    co_return fail(ErrorKind::refused,
                   text_member(answer->value, "error").value_or(std::string(kMasterRefused)));
  }
  std::optional<std::string> token = text_member(answer->value, "token");
  if (!token || !is_usable_token(*token)) co_return fail(ErrorKind::internal, std::string(kNoToken));
  Admission admission{std::move(*token), text_member(answer->value, "name"), std::nullopt, std::nullopt};
  if (std::optional<std::string> hosting = text_member(answer->value, "hosting"); hosting && live::is_code(*hosting)) {
    admission.hosting = std::move(hosting);
  }
  if (const json::Value* rate = answer->value.find("sample_rate");
      rate && rate->kind() == json::Value::Kind::Unsigned && rate->as_unsigned() > 0 &&
      rate->as_unsigned() <= live::kHighestSetSampleRate) {
    admission.sample_rate = static_cast<std::uint32_t>(rate->as_unsigned());
  }
  co_return admission;
}

// The player name: the request's when it holds more than white space, else
// the one the master invited (when it is a friend's name), else "guest".
std::string player_name(const std::optional<std::string>& asked, const Admission& admission) {
  if (asked && !text::trim(*asked).empty()) return *asked;
  if (admission.name && checked_friend_name(*admission.name)) return *admission.name;
  return std::string(kDefaultGuestName);
}

live_session::LiveSession guest_session(const std::string& folder_name, const Invite& invite,
                                        const std::string& me, const Admission& admission) {
  live_session::LiveSession session;
  session.set = folder_name;
  session.master_set = invite.set;
  session.me = me;
  session.record = live::new_live_record(folder_name);
  // The copy belongs to the hosting it joined; its proposals name it.
  session.hosting = admission.hosting;
  session.status = "joined; fetching the set";
  session.master = invite.address;
  session.token = admission.token;
  session.is_guest = true;
  return session;
}

net::awaitable<http::Response> handle_join(State state, http::Request& request, JoinRequest body) {
  if (co_await live_session_held(state)) co_return server::json_error(409, kAlreadyLive);
  if (body.name) {
    if (Status named = live::check_player_name(*body.name); !named) {
      co_return server::json_error(422, named.error().message);
    }
  }
  Result<Invite> invite = read_invite(body.invite);
  if (!invite) co_return server::json_error(422, invite.error().message);
  Result<std::string> folder_name = invite_folder_name(*invite);
  if (!folder_name) co_return server::json_error(422, folder_name.error().message);

  Result<Admission> admission = co_await ask_master(state, *invite);
  if (!admission) {
    const int status = admission.error().kind == ErrorKind::refused ? 403 : 502;
    co_return server::json_error(status, admission.error().message);
  }
  const std::string me = player_name(body.name, *admission);
  // Where the master answered the join, kept for a restart.
  auto reaching = peer::reached_address(state->subsystems.share<peer::PeerState>(), invite->address);
  std::optional<std::string> reached = co_await std::move(reaching);
  GuestFile guest{invite->address, invite->set, admission->token, me, admission->hosting, std::move(reached)};
  // Another join or a hosting that won the race keeps its session. Named
  // first: g++ 12 mishandles a temporary argument of a co_await.
  GuestPlace place = guest_place(state);
  live_session::LiveSession session = guest_session(*folder_name, *invite, me, *admission);
  Status following = co_await begin_following(std::move(place), *folder_name, std::move(guest),
                                              std::move(session), admission->sample_rate);
  if (!following) co_return http::error_reply(following.error());
  co_await start_guest_tasks(state);
  server::broadcast_event(*state, server::studio_event("live"));
  server::broadcast_event(*state, server::studio_event("set"));
  co_return co_await live_session::live_status_reply(state, request);
}

}  // namespace

void register_join_route(http::Router& router, State state) {
  router.post("/api/app/live/join",
              http::json_endpoint<JoinRequest>(read_join_request_body,
                                               [state](http::Request& request, JoinRequest body) {
                                                 return handle_join(state, request, std::move(body));
                                               }));
}

boost::asio::awaitable<void> start_guest_tasks(std::shared_ptr<server::AppState> state) {
  GuestTasks& tasks = guest_tasks(*state);
  if (tasks.measure_master_clock) co_await tasks.measure_master_clock(state);
  std::vector<live_session::OwnedTask> started;
  if (tasks.start_record_watcher) started.emplace_back(tasks.start_record_watcher(state));
  if (tasks.start_clock_sync) started.emplace_back(tasks.start_clock_sync(state));
  live_session::LiveWriteGuard held = co_await live_session::live_state(*state).live.write();
  // Ended meanwhile: the tasks go with their handles.
  if (!held->has_value()) co_return;
  for (live_session::OwnedTask& task : started) (*held)->tasks.push_back(std::move(task));
}

}  // namespace sorvani::live_join
