#include "lunvik/peer/endpoint.h"

#include <cstdlib>

#include "base/async/task.h"
#include "lunvik/peer/node_key.h"
#include "lunvik/peer/peer_state.h"
#include "lunvik/peer/serve.h"

namespace sorvani::peer {

namespace {

// Only exactly "1" asks for relays; anything else leaves direct addresses.
bool relay_only_asked() {
  const char* value = std::getenv("SORVANI_P2P_RELAY_ONLY");
  return value != nullptr && std::string_view(value) == "1";
}

std::string listen_address_asked() {
  const char* value = std::getenv("SORVANI_P2P_ADDR");
  return value ? std::string(value) : std::string();
}

Error endpoint_failure(std::string_view why) {
  return fail(ErrorKind::internal, std::string(kEndpointFailurePrefix) + std::string(why));
}

}  // namespace

PeerState::~PeerState() {
  // Nobody else can hold the lock: whoever does holds the state too.
  if (auto cell = endpoint.try_lock(); cell && **cell) (**cell)->close();
}

boost::asio::awaitable<Result<p2p::TransportHandle>> bind_peer_endpoint(
    std::shared_ptr<PeerState> state) {
  auto cell = co_await state->endpoint.lock();
  if (*cell) co_return *cell;
  // The key first: it is the studio's identity whatever the transport, so
  // it is made (or a file that holds none kept aside) before the switch
  // can refuse the bind.
  NodeKey key = load_node_key(state->home);
  if (relay_only_asked()) co_return endpoint_failure(kRelayOnlyUnavailable);
  p2p::TransportOptions options;
  options.secret = key.secret;
  options.listen_address = listen_address_asked();
  options.limits = state->limits;
  auto bound = p2p::bind_transport(state->executor, std::move(options));
  if (!bound.ok()) co_return endpoint_failure(bound.error().one_line());
  p2p::TransportHandle endpoint = *bound;
  if (state->hooks.on_bound) state->hooks.on_bound(*endpoint);
  // The loop holds the state weakly: it waits inside the endpoint, which
  // the state owns.
  std::weak_ptr<PeerState> weak = state;
  async::spawn_task(
      state->executor,
      [weak, endpoint] { return accept_peer_connections(weak, endpoint); },
      "peer accept");
  *cell = endpoint;
  co_return endpoint;
}

std::string no_answer_at(std::string_view address) {
  return std::string(kUnreachablePrefix) + "it does not answer at its address " + std::string(address) +
         " (is it still running and hosting?)";
}

boost::asio::awaitable<Result<p2p::ConnectionHandle>> open_master_connection(
    std::shared_ptr<PeerState> state, p2p::PeerId id, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto connections = co_await state->master_connections.lock();
  auto held = connections->open.find(id);
  if (held != connections->open.end() && !held->second->close_reason()) co_return held->second;

  auto endpoint = co_await bind_peer_endpoint(state);
  if (!endpoint.ok()) co_return std::move(endpoint).error();

  std::vector<std::string> addresses;
  std::optional<Error> unknown;
  if (state->hooks.find_addresses) {
    auto found = co_await state->hooks.find_addresses(id);
    if (found.ok()) {
      addresses = std::move(*found);
    } else {
      unknown = fail(std::string(kUnreachablePrefix) + found.error().one_line());
    }
  }
  // Discovery has forgotten a master this studio reached before: the
  // address it was reached at is the one thing known of it.
  const auto reached = connections->reached_at.find(id);
  const bool remembered = addresses.empty() && reached != connections->reached_at.end();
  if (remembered) addresses.push_back(reached->second);
  if (addresses.empty()) {
    co_return unknown ? std::move(*unknown) : fail(std::string(kUnreachablePrefix) + std::string(kNoKnownAddress));
  }
  std::optional<Error> last;
  for (const std::string& address : addresses) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto connected = co_await (*endpoint)->connect(address, id, left);
    if (connected.ok()) {
      connections->open[id] = *connected;
      connections->reached_at[id] = address;
      co_return *connected;
    }
    last = std::move(connected).error();
  }
  if (remembered) co_return fail(no_answer_at(addresses.front()));
  if (!last || p2p::is_no_answer(*last) || std::chrono::steady_clock::now() >= deadline) {
    co_return fail(std::string(kMasterSilent));
  }
  co_return fail(std::string(kUnreachablePrefix) + last->one_line());
}

}  // namespace sorvani::peer
