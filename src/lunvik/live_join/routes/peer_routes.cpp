// The master's side of joining and following: POST /peer/join turns an
// invite code into a peer token, GET /peer/record hands out the record's
// entries as a long poll on the live change watch.

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json/body.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_join/friends.h"
#include "lunvik/live_join/join_limit.h"
#include "lunvik/live_join/routes/live_join_routes.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/peer_auth.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/live_session/service.h"
#include "records/live_bodies.h"
#include "server/state/helpers.h"

namespace sorvani::live_join {

// The query of GET /peer/record.
struct RecordQuery {
  std::uint64_t since = 0;
  std::uint64_t wait = 0;
};

}  // namespace sorvani::live_join

namespace sorvani::json {
template <>
struct Record<live_join::RecordQuery> {
  static constexpr std::string_view name = "RecordQuery";
  static constexpr auto fields = Fields{
      field("since", &live_join::RecordQuery::since, defaulted),
      field("wait", &live_join::RecordQuery::wait, defaulted),
  };
};
}  // namespace sorvani::json

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using State = std::shared_ptr<server::AppState>;

// Where the server tells who sent a request.
constexpr std::string_view kRemoteHeader = "x-sorvani-remote";
constexpr std::string_view kNoSetHosted = "no set is hosted here";
constexpr std::string_view kNoSuchSet = "no such set is hosted here";
constexpr std::string_view kInviteInvalid =
    "this invite is not valid (it may have been revoked): ask the master for a new one";
constexpr std::string_view kMasterEnded = "the master ended the set";
constexpr std::uint64_t kLongestWaitSeconds = 30;
// One reply carries at most this many entries, and stops adding them once
// their JSON passes kRecordReplyBytes (one entry always goes): a guest far
// behind catches up over several replies, each well below its ceiling.
constexpr std::size_t kRecordReplyEntries = 500;
constexpr std::size_t kRecordReplyBytes = 4u << 20;

// The address a join came from, without its port.
std::string join_address(const http::Request& request) {
  std::string_view remote = request.headers.get(kRemoteHeader).value_or("");
  if (remote.starts_with('[')) return std::string(remote.substr(0, remote.find(']') + 1));
  const std::size_t colon = remote.find(':');
  if (colon != std::string_view::npos && remote.find(':', colon + 1) == std::string_view::npos) {
    return std::string(remote.substr(0, colon));
  }
  return std::string(remote);
}

// The hosted set's sample rate, for guests to play it at the same pitch;
// none when another set (or none) is open.
net::awaitable<std::optional<std::uint32_t>> hosted_sample_rate(const State& state,
                                                                std::string set) {
  live::SetReadGuard open = co_await state->subsystems.get<live::SetStore>().read();
  if (!open->has_value() || (*open)->name != set) co_return std::nullopt;
  co_return (*open)->set.sample_rate;
}

net::awaitable<http::Response> handle_peer_join(State state, http::Request& request,
                                                JoinBody body) {
  JoinLimiter& limiter = state->subsystems.get<JoinLimiter>();
  const std::string key = join_limit_key(join_address(request), body.invite);
  if (!limiter.allows(key)) co_return server::json_error(429, kTooManyFailedJoins);
  json::Value::Object reply;
  std::string set;
  {
    live_session::LiveWriteGuard held = co_await live_session::live_state(*state).live.write();
    // Only a code that is not valid counts against its sender: a guest
    // with a good invite that finds no set hosted yet may ask again.
    if (!*held || (*held)->is_guest) co_return server::json_error(404, kNoSetHosted);
    live_session::LiveSession& session = **held;
    if (body.set != session.master_set) co_return server::json_error(404, kNoSuchSet);
    Peer* friend_record = friend_with_invite(session.peers, body.invite);
    if (!friend_record) {
      limiter.count_failure(key);
      co_return server::json_error(403, kInviteInvalid);
    }
    const Peer previous = *friend_record;
    const std::string token = live::random_code();
    friend_record->token = live::sha256_hex(token);
    friend_record->joined = true;
    live_session::LiveState& live = live_session::live_state(*state);
    auto saving = live_session::save_session_files(live, state->home, session);
    if (Status saved = co_await std::move(saving); !saved) {
      *friend_record = previous;
      co_return server::json_error(500, saved.error().one_line());
    }
    // The hosting the friend joins, which its proposals name.
    if (session.hosting) reply.emplace("hosting", *session.hosting);
    reply.emplace("length", json::Value(session.record.entries.size()));
    reply.emplace("name", friend_record->name);
    reply.emplace("set", session.master_set);
    reply.emplace("token", token);
    set = session.set;
  }
  if (std::optional<std::uint32_t> rate = co_await hosted_sample_rate(state, set)) {
    reply.emplace("sample_rate", json::Value(*rate));
  }
  server::broadcast_event(*state, server::studio_event("live"));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

// Waits for a change of the record or the deadline, whichever comes first;
// false when the friend's token was refused meanwhile (a revocation).
net::awaitable<bool> wait_for_change(live_session::LiveState& live, const http::Headers& headers,
                                     async::WatchReceiver<std::uint64_t>& changes,
                                     async::WatchReceiver<std::uint64_t>& revocations,
                                     std::chrono::seconds limit) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor, limit);
  for (;;) {
    auto changed = changes.changed();
    auto revoked = revocations.changed();
    auto passed = timer.async_wait(net::as_tuple(net::use_awaitable));
    auto woke = co_await (std::move(changed) || std::move(revoked) || std::move(passed));
    if (woke.index() != 1) co_return true;
    // Another friend's revocation: this one waits on.
    if (!co_await live_session::authenticate_peer(live, headers)) co_return false;
  }
}

net::awaitable<http::Response> handle_peer_record(State state, http::Request& request,
                                                  std::string) {
  http::Extracted<RecordQuery> query =
      http::extract_query<RecordQuery>(request, json::read_query<RecordQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  live_session::LiveState& live = live_session::live_state(*state);
  async::WatchReceiver<std::uint64_t> changes = live.changes.subscribe();
  async::WatchReceiver<std::uint64_t> revocations = live.revocations.subscribe();
  std::uint64_t length = 0;
  {
    live_session::LiveReadGuard held = co_await live.live.read();
    if (*held) length = (*held)->record.entries.size();
  }
  if (length <= query.value().since && query.value().wait > 0) {
    const std::uint64_t seconds = std::min(query.value().wait, kLongestWaitSeconds);
    // A friend revoked while its request waits is cut off then, not at the
    // end of the wait.
    if (!co_await wait_for_change(live, request.headers, changes, revocations, std::chrono::seconds(seconds))) {
      co_return co_await live_session::peer_token_refusal(live, request.headers);
    }
  }
  live_session::LiveReadGuard held = co_await live.live.read();
  if (!*held || (*held)->is_guest) co_return server::json_error(410, kMasterEnded);
  const live_session::LiveSession& session = **held;
  const std::vector<Entry>& entries = session.record.entries;
  const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(query.value().since, entries.size()));
  std::vector<Entry> batch;
  std::size_t bytes = 0;
  for (std::size_t i = from; i < entries.size() && batch.size() < kRecordReplyEntries; ++i) {
    const std::size_t size = json::write_value_compact(to_json_value(std::vector<Entry>{entries[i]})).size();
    if (!batch.empty() && bytes + size > kRecordReplyBytes) break;
    bytes += size;
    batch.push_back(entries[i]);
  }
  json::Value::Object reply;
  // The entry before the ones asked for, so that a guest holding a copy of
  // an earlier hosting's record sees that this is another record.
  const std::uint64_t since = query.value().since;
  if (since > 0 && since <= entries.size()) {
    reply.emplace("before", live::entry_mark_value(live::mark_of(entries[since - 1])));
  }
  reply.emplace("entries", to_json_value(batch));
  reply.emplace("length", json::Value(entries.size()));
  reply.emplace("set", session.master_set);
  // The hosted set's rate, so a guest's copy plays at the master's pitch.
  // The live lock is taken before the open set's.
  if (std::optional<std::uint32_t> rate = co_await hosted_sample_rate(state, session.set)) {
    reply.emplace("sample_rate", json::Value(*rate));
  }
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

}  // namespace

void join_peer_routes(http::Router& router, State state) {
  router.post("/peer/join", http::json_endpoint<JoinBody>(
                                read_join_body, [state](http::Request& request, JoinBody body) {
                                  return handle_peer_join(state, request, std::move(body));
                                }));
  router.get("/peer/record", live_session::peer_endpoint(state, handle_peer_record));
}

}  // namespace sorvani::live_join
