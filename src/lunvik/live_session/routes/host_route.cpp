/*
 * Serves the request that starts hosting the open set. The address is sorted into tailnet or
 * internet mode, the record is built from a copy of the set, a listener or the peer endpoint is
 * brought up, and only then is the session assembled and handed to begin_hosting; the change is
 * published last. Steps that can fail yield either their value or a ready refusal, which ends the
 * request. A tailnet listener is owned through the OwnedTask that moves from Listening into the
 * session, so a session that is dropped takes its listener with it.
 */
#include "lunvik/live_session/routes/host_route.h"

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/http/server.h"
#include "base/json/value.h"
#include "base/p2p/address.h"
#include "base/p2p/transport.h"
#include "base/text/text.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/record.h"
#include "lunvik/live/routes/live_routes.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/live_session/service.h"
#include "lunvik/live_session/shared_tracks.h"
#include "lunvik/live_session/status_view.h"
#include "lunvik/peer/endpoint.h"
#include "lunvik/peer/ids.h"
#include "lunvik/peer/peer_state.h"
#include "records/live_session.h"
#include "server/state/executor.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::live_session {
namespace {

namespace net = boost::asio;
using boost::asio::awaitable;
using http::Request;
using http::Response;
using server::AppState;
using State = std::shared_ptr<AppState>;

constexpr std::string_view kNoTailscale = "Tailscale is not running here";
constexpr std::string_view kNotAnAddress = " is not an address (100.x.y.z:7790)";
constexpr std::string_view kNotTailnet =
    " is not a Tailscale or loopback address: leave the address empty to share the set over the "
    "internet, never on an open port";
constexpr std::string_view kOpenASetFirst = "open a set first";
constexpr std::string_view kInternetStatus =
    "hosting over the internet (friends join with an invite)";
constexpr std::string_view kDefaultMasterName = "master";

Response refusal(int status, std::string message) {
  return server::json_error(status, message);
}

bool holds_non_space(std::string_view text) { return !text::trim(text).empty(); }

// A missing or blank name becomes "master"; any other is kept as written, outer spaces included.
std::string master_default_name(const std::optional<std::string>& name) {
  if (name && holds_non_space(*name)) return *name;
  return std::string(kDefaultMasterName);
}

std::string socket_text(const TailnetMode& mode) {
  p2p::SocketAddress address;
  address.v6 = mode.ip.v6;
  address.bytes = mode.ip.bytes;
  address.port = mode.port;
  return address.text();
}

// The guard ends with this coroutine, so the answer holds only for that moment: it spares the
// caller the costly steps but reserves nothing.
awaitable<bool> session_held(LiveState& live) {
  LiveReadGuard held = co_await live.live.read();
  co_return held->has_value();
}

// The task behind a tailnet server: holds the server until it is aborted
// (the session is dropped), then stops it, which closes the listener.
awaitable<void> serve_tailnet(std::shared_ptr<http::Server> server) {
  net::steady_timer forever(co_await net::this_coro::executor);
  // The timer is set never to expire in practice, so the wait ends by cancellation. That arrives
  // as an exception, which is swallowed so that control still reaches stop().
  forever.expires_at(net::steady_timer::time_point::max());
  try {
    co_await forever.async_wait(net::use_awaitable);
  } catch (...) {
  }
  server->stop();
}

struct Listening {
  std::string addr;
  std::string status;
  OwnedTask server;
};

// Binds the tailnet listener on exactly the address and starts serving
// the peer router there with the studio server's limits.
std::variant<Listening, Response> listen_on_tailnet(const State& state, const TailnetMode& mode) {
  const std::string requested = socket_text(mode);
  // The query yields only the base execution context; the cast holds as long as the studio's
  // executor runs on an io_context.
  auto& io = static_cast<net::io_context&>(
      net::query(server::executor_of(*state), net::execution::context));
  http::ServerOptions options;
  options.address = mode.ip.text();
  options.port = mode.port;
  // Strangers on the tailnet may reach it: none of them may hold it all.
  options.max_connections = kPeerListenerConnections;
  options.max_connections_per_address = kPeerListenerConnectionsPerAddress;
  auto router = std::make_shared<const http::Router>(peer_router(state));
  Result<std::unique_ptr<http::Server>> started = http::Server::start(io, router, options);
  if (!started) {
    // An address in use is reported in the system's words for EADDRINUSE, any other failure in the
    // server's own message; both answer 409.
    const std::string cause = http::is_address_in_use(started.error())
                                  ? fs::os_error_text(EADDRINUSE)
                                  : started.error().message;
    return refusal(409, "cannot listen on " + requested + ": " + cause);
  }
  std::shared_ptr<http::Server> server = std::move(*started);
  // The address given to friends takes the port the server reports, not the one asked for: if port
  // 0 was asked for, the system picks the real one.
  TailnetMode bound = mode;
  bound.port = server->port();
  const std::string addr = socket_text(bound);
  // serve_tailnet takes the pointer by value, so its coroutine frame keeps the server alive after
  // this function returns.
  async::TaskHandle task =
      server::spawn_studio_task(*state, "tailnet server", [server]() { return serve_tailnet(server); });
  return Listening{addr, "hosting on " + addr, OwnedTask(std::move(task))};
}

// The peer endpoint, made once per process; bound means reachable here.
awaitable<std::variant<Listening, Response>> listen_on_endpoint(const State& state) {
  std::shared_ptr<peer::PeerState> peers = state->subsystems.share<peer::PeerState>();
  Result<p2p::TransportHandle> endpoint = co_await peer::bind_peer_endpoint(peers);
  if (!endpoint) co_return refusal(502, endpoint.error().message);
  // reach.server stays empty in this mode: the session owns no listener task, and the endpoint is
  // not closed by dropping the session.
  Listening reach;
  reach.addr = peer::hex_text((*endpoint)->id());
  reach.status = std::string(kInternetStatus);
  co_return reach;
}

// The body's address without surrounding white space; empty when none.
std::string trimmed_address(const std::optional<std::string>& addr) {
  if (!addr) return {};
  return std::string(text::trim(*addr));
}

awaitable<std::variant<HostingMode, Response>> hosting_mode(std::optional<std::string> addr) {
  const std::string trimmed = trimmed_address(addr);
  // Only this exact word asks for a lookup. Everything else, the empty text included, is sorted by
  // hosting_mode_of_address, so "Tailscale" with a capital is tried as an address and refused.
  if (trimmed != "tailscale") {
    auto mode = hosting_mode_of_address(trimmed);
    if (auto* refused = std::get_if<AddressRefusal>(&mode)) {
      co_return refusal(refused->status, refused->message);
    }
    co_return std::get<HostingMode>(mode);
  }
  auto find = [] { return find_tailnet_address(); };
  Result<std::optional<IpAddress>> found = co_await async::spawn_blocking(std::move(find));
  std::variant<HostingMode, Response> outcome;
  // A failed lookup and a lookup that found no address give the same 409.
  if (found && *found) {
    outcome = HostingMode(TailnetMode{**found, kTailnetPort});
  } else {
    outcome = refusal(409, std::string(kNoTailscale));
  }
  co_return outcome;
}

awaitable<Response> host_live_set(State state, Request&, HostBody body) {
  // Comes before the open set is read below, so a set restored here counts as open.
  co_await live::restore_last_set(state);
  std::shared_ptr<LiveState> live = share_live_state(*state);
  if (co_await session_held(*live)) co_return refusal(409, std::string(kAlreadyLive));
  if (body.name) {
    if (Status named = live::check_player_name(*body.name); !named) co_return refusal(422, named.error().message);
  }

  auto mode = co_await hosting_mode(body.addr);
  if (auto* refused = std::get_if<Response>(&mode)) co_return std::move(*refused);
  const HostingMode hosting = std::get<HostingMode>(mode);

  const std::string player = master_default_name(body.name);
  std::string set_name;
  RecordFile record;
  {
    // The guard is held while the record is built and ends with this block. The live lock comes
    // before the open set's lock in the lock order, so it must not be awaited while this guard is
    // held.
    live::SetReadGuard open = co_await state->subsystems.get<live::SetStore>().read();
    if (!open->has_value()) co_return refusal(409, std::string(kOpenASetFirst));
    set_name = (*open)->name;
    // The job gets copies: a dropped request must not leave it reading
    // what the request held.
    auto build = [set = **open, player] { return hosted_record(set, player); };
    Result<RecordFile> built = co_await async::spawn_blocking(std::move(build));
    if (!built) co_return http::error_reply(built.error());
    record = std::move(*built);
  }

  // Listening starts only after the record is built, so a set that cannot be hosted never opens a
  // listener.
  std::variant<Listening, Response> listening;
  if (const auto* tailnet = std::get_if<TailnetMode>(&hosting)) {
    listening = listen_on_tailnet(state, *tailnet);
  } else {
    listening = co_await listen_on_endpoint(state);
  }
  if (auto* refused = std::get_if<Response>(&listening)) co_return std::move(*refused);
  Listening& reach = std::get<Listening>(listening);

  LiveSession session;
  session.set = set_name;
  session.master_set = set_name;
  session.me = player;
  session.record = Record{std::move(record.set), std::move(record.entries)};
  session.hosting = std::move(record.hosting);
  session.status = std::move(reach.status);
  session.addr = std::move(reach.addr);
  session.server = std::move(reach.server);
  // The length is read now because the session is moved away in the next statement, and publishing
  // needs it afterwards.
  const std::uint64_t length = session.record.entries.size();
  Result<json::Value> view = co_await begin_hosting(*live, state->home, std::move(session));
  if (!view) co_return http::error_reply(view.error());
  // Reached only when hosting has begun, so waiting receivers are not woken for a failed attempt.
  publish_live_change(*state, length);
  co_return http::json_reply(json::write_value_compact(*view));
}

}  // namespace

std::variant<HostingMode, AddressRefusal> hosting_mode_of_address(std::string_view trimmed) {
  if (trimmed.empty()) return HostingMode(InternetMode{});
  TailnetMode mode;
  if (std::optional<p2p::SocketAddress> socket = p2p::parse_socket_address(trimmed)) {
    mode.ip.v6 = socket->v6;
    mode.ip.bytes = socket->bytes;
    mode.port = socket->port;
  } else if (std::optional<IpAddress> ip = parse_ip_address(trimmed)) {
    mode.ip = *ip;
    mode.port = kTailnetPort;
  } else {
    return AddressRefusal{422, std::string(trimmed) + std::string(kNotAnAddress)};
  }
  if (!is_tailnet_or_loopback(mode.ip)) {
    return AddressRefusal{422, mode.ip.text() + std::string(kNotTailnet)};
  }
  return HostingMode(mode);
}

http::Endpoint host_endpoint(std::shared_ptr<server::AppState> state) {
  return http::json_endpoint<HostBody>(
      read_host_body, [state](Request& request, HostBody body) -> awaitable<Response> {
        // State and body are passed by value into the coroutine, so they live in its frame across
        // every suspension; the request is passed only by reference.
        return host_live_set(state, request, std::move(body));
      });
}

}  // namespace sorvani::live_session
