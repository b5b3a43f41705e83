#include "lunvik/peer/serve.h"

#include "base/async/task.h"
#include "base/http/byte_stream.h"
#include "base/http/router.h"
#include "base/http/stream_server.h"
#include "base/p2p/transport.h"
#include "lunvik/peer/endpoint.h"
#include "lunvik/peer/peer_state.h"

namespace sorvani::peer {

namespace {

namespace net = boost::asio;

// The loopback server's limits, as the peer side sets them.
http::ServerOptions peer_server_options(const ServeLimits& limits) {
  http::ServerOptions options;
  options.head_timeout = limits.head_timeout;
  // The next request on a kept-alive stream is held to the head's limit
  // too: a guest gets no longer to start one than to send one.
  options.keep_alive_timeout = limits.head_timeout;
  options.body_idle_timeout = limits.idle_timeout;
  options.write_idle_timeout = limits.idle_timeout;
  options.max_head_bytes = limits.max_head_bytes;
  return options;
}

// A peer stream that tells who is at its other end: the connection's
// address, which the join route limits failed joins by.
class RemoteNamedStream final : public http::ByteStream {
 public:
  RemoteNamedStream(std::shared_ptr<http::ByteStream> inner, std::string remote)
      : inner_(std::move(inner)), remote_(std::move(remote)) {}
  net::awaitable<Transfer> read_some(net::mutable_buffer into) override {
    return inner_->read_some(into);
  }
  net::awaitable<Transfer> write_some(const std::vector<net::const_buffer>& from) override {
    return inner_->write_some(from);
  }
  void finish_sending() override { inner_->finish_sending(); }
  void close() override { inner_->close(); }
  std::string remote() const override { return remote_; }

 private:
  std::shared_ptr<http::ByteStream> inner_;
  std::string remote_;
};

}  // namespace

net::awaitable<void> serve_peer_connection(std::weak_ptr<PeerState> state,
                                           p2p::ConnectionHandle connection) {
  net::any_io_executor executor;
  std::shared_ptr<const http::Router> router;
  http::ServerOptions options;
  {
    // Held only while admitting: a guest's connection must not keep the
    // studio's endpoint alive.
    std::shared_ptr<PeerState> held = state.lock();
    bool hosting = false;
    if (held && held->hooks.hosts_live_set) hosting = co_await held->hooks.hosts_live_set();
    if (!hosting) {
      connection->close(kNoLiveSetCode, kNoLiveSetReason);
      co_return;
    }
    if (held->hooks.peer_router) router = held->hooks.peer_router();
    executor = held->executor;
    options = peer_server_options(held->serve);
  }
  if (!router) router = std::make_shared<const http::Router>();  // every request: 404
  for (;;) {
    auto stream = co_await connection->accept_stream();
    if (!stream.ok()) co_return;
    auto named = std::make_shared<RemoteNamedStream>(http::erase_stream(std::move(*stream)),
                                                     connection->remote_address());
    auto serve = [stream = std::move(named), router, options] {
      return http::serve_stream(stream, router, options);
    };
    async::spawn_task(executor, std::move(serve), "peer stream");
  }
}

net::awaitable<void> accept_peer_connections(std::weak_ptr<PeerState> state,
                                             p2p::TransportHandle endpoint) {
  for (;;) {
    auto connection = co_await endpoint->accept();
    if (!connection.ok()) co_return;
    std::shared_ptr<PeerState> held = state.lock();
    if (!held) co_return;  // the connection's handle closes it
    auto serve = [state, c = *connection] { return serve_peer_connection(state, c); };
    async::spawn_task(held->executor, std::move(serve), "peer connection");
  }
}

}  // namespace sorvani::peer
