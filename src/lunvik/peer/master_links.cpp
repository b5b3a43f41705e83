// The endpoint behind the exchanges with masters, and discovery behind the
// endpoint.

#include "lunvik/peer/master_links.h"

#include <utility>
#include <variant>

#include "base/async/blocking.h"
#include "base/discovery/discovery.h"
#include "base/http/byte_stream.h"
#include "base/p2p/transport.h"
#include "lunvik/peer/endpoint.h"
#include "lunvik/peer/ids.h"
#include "lunvik/peer/peer_state.h"

namespace sorvani::peer {
namespace {

namespace net = boost::asio;

// DNS-SD answers within a few hundred milliseconds on a local network;
// the connection attempt keeps the rest of its limit.
constexpr std::chrono::milliseconds kResolveLimit = std::chrono::seconds(3);

class PeerConnectionLink final : public MasterLink {
 public:
  explicit PeerConnectionLink(p2p::ConnectionHandle connection)
      : connection_(std::move(connection)) {}

  net::awaitable<Result<std::shared_ptr<http::ByteStream>>> open_stream() override {
    Result<p2p::PeerStream> stream = co_await connection_->open_stream();
    if (!stream.ok()) co_return fail(stream.error().one_line());
    co_return http::erase_stream(std::move(stream).value());
  }

  std::optional<std::string> closed_why() const override {
    std::optional<p2p::CloseReason> reason = connection_->close_reason();
    if (!reason) return std::nullopt;
    return reason->describe();
  }

 private:
  // The stream keeps the connection open; so does the cache.
  p2p::ConnectionHandle connection_;
};

class EndpointLinks final : public MasterLinks {
 public:
  explicit EndpointLinks(std::shared_ptr<PeerState> state) : state_(std::move(state)) {}

  net::awaitable<Result<MasterLinkHandle>> open(const p2p::PeerId& master,
                                                std::chrono::milliseconds limit) override {
    Result<p2p::ConnectionHandle> connection = co_await open_master_connection(state_, master, limit);
    if (!connection.ok()) co_return std::move(connection).error();
    co_return link_over(std::move(connection).value());
  }

  net::awaitable<void> evict(const p2p::PeerId& master) override {
    auto connections = co_await state_->master_connections.lock();
    connections->open.erase(master);
  }

 private:
  std::shared_ptr<PeerState> state_;
};

}  // namespace

MasterLinkHandle link_over(p2p::ConnectionHandle connection) {
  return std::make_shared<PeerConnectionLink>(std::move(connection));
}

std::shared_ptr<MasterLinks> endpoint_links(std::shared_ptr<PeerState> state) {
  return std::make_shared<EndpointLinks>(std::move(state));
}

void use_discovery(PeerHooks& hooks, std::shared_ptr<discovery::Discovery> discovery) {
  hooks.find_addresses =
      [discovery](const p2p::PeerId& id) -> net::awaitable<Result<std::vector<std::string>>> {
    auto find = [discovery, id] { return discovery::addresses_of(*discovery, id, kResolveLimit); };
    co_return co_await async::spawn_blocking(std::move(find));
  };
  hooks.on_bound = [discovery](const p2p::PeerTransport& endpoint) {
    // A studio that cannot keep its record is still reached by address.
    (void)discovery->publish(endpoint.id(), {endpoint.local_address()});
  };
}

namespace {

std::optional<p2p::PeerId> endpoint_id_of(std::string_view master) {
  Result<PeerTarget> target = parse_endpoint_id(master);
  if (!target.ok()) return std::nullopt;
  if (const auto* id = std::get_if<p2p::PeerId>(&*target)) return *id;
  return std::nullopt;
}

}  // namespace

net::awaitable<std::optional<std::string>> reached_address(std::shared_ptr<PeerState> state, std::string_view master) {
  const std::optional<p2p::PeerId> id = endpoint_id_of(master);
  if (!id) co_return std::nullopt;
  auto connections = co_await state->master_connections.lock();
  const auto reached = connections->reached_at.find(*id);
  if (reached == connections->reached_at.end()) co_return std::nullopt;
  co_return reached->second;
}

net::awaitable<void> remember_reached_address(std::shared_ptr<PeerState> state, std::string_view master,
                                              std::string address) {
  const std::optional<p2p::PeerId> id = endpoint_id_of(master);
  if (!id || !discovery::is_socket_address(address)) co_return;
  auto connections = co_await state->master_connections.lock();
  connections->reached_at.try_emplace(*id, std::move(address));
}

net::awaitable<Result<PeerAnswer>> send_peer_request(std::shared_ptr<PeerState> state,
                                                     std::string_view master, PeerCall call) {
  Result<PeerTarget> target = parse_endpoint_id(master);
  if (!target.ok()) co_return std::move(target).error();
  MasterTarget chosen;
  if (const auto* address = std::get_if<p2p::SocketAddress>(&*target)) {
    chosen = address->text();
  } else {
    chosen = std::get<p2p::PeerId>(*target);
  }
  co_return co_await send_to_master(endpoint_links(std::move(state)), std::move(chosen),
                                    std::move(call));
}

}  // namespace sorvani::peer
