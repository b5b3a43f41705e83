#pragma once
// The loopback HTTP/1.1 server: one asynchronous session per connection,
// keep-alive, requests answered by a router. The caller runs the
// io_context (on as many threads as it likes); each connection keeps to
// its own strand, so a handler runs on one thread at a time.
//
// Every connection is limited in time and number, so that clients that
// stall or pile up cannot lock the browser out: see ServerOptions.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error/error.h"
#include "base/http/router.h"

namespace boost::asio {
class io_context;
}

namespace sorvani::http {

// The message of the error returned when the port is taken.
inline constexpr std::string_view kAddressInUse = "bind failed: address in use";

bool is_address_in_use(const Error& error);

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port, see Server::port()

  // A request head must be complete within this time, however its bytes
  // trickle in: a new connection's first head within this time of the
  // connection, a later one within it of its first byte.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // The largest request head (request line and fields) read; a larger one
  // is answered 400.
  std::uint32_t max_head_bytes = 64 * 1024;
  // The longest pause while a request body arrives.
  std::chrono::milliseconds body_idle_timeout = std::chrono::seconds(30);
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds keep_alive_timeout = std::chrono::seconds(75);
  // The longest wait for the client to take more of a reply (a file, an
  // event stream) before the connection is dropped.
  std::chrono::milliseconds write_idle_timeout = std::chrono::seconds(60);
  // A WebSocket that receives nothing for half this time is pinged; one
  // that still receives nothing (not even the pong) by the end is closed.
  std::chrono::milliseconds websocket_idle_timeout = std::chrono::seconds(60);
  // At most this many open connections. A newcomer beyond it closes the
  // connection whose request head has been arriving longest (the slowest
  // client), or when no head is unfinished the connection that has waited
  // longest between requests; when none is either, the newcomer is
  // refused with 503.
  std::size_t max_connections = 1024;
  // At most this many open connections from one IP address (0: no cap of
  // its own), with the same rule among that address's connections: a
  // newcomer beyond it closes the slowest unfinished head of them, else the
  // one of them that has waited longest, and when none is either it is
  // refused with 503, the message naming the cap. For a listener that
  // strangers on a network may reach.
  std::size_t max_connections_per_address = 0;
  // serve_stream only: who is at the other end of the stream ("ip:port"),
  // given to each request as kRemoteHeader.
  std::string remote;
};

// The header in which the server tells a handler who sent the request (the
// client's IP address, or ServerOptions::remote for a stream). A client's
// own header of that name is dropped first, so handlers can rely on it for
// limits per sender.
inline constexpr std::string_view kRemoteHeader = "x-sorvani-remote";

class Server {
 public:
  // Binds, listens and starts accepting on `io`. Fails for a faulty router
  // and when the address cannot be bound (kAddressInUse when it is taken).
  static Result<std::unique_ptr<Server>> start(
      boost::asio::io_context& io, std::shared_ptr<const Router> router,
      ServerOptions options = {});

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port.
  std::uint16_t port() const;

  // How many connections wait for a request, how many are part way
  // through a request's head, and how many through a body their handler
  // has not yet been given: the ones a newcomer beyond the cap may close.
  std::size_t idle_connections() const;
  std::size_t unfinished_heads() const;
  std::size_t unfinished_bodies() const;

  // Stops accepting, closes idle connections, event streams and
  // WebSockets, and lets requests being handled finish with their reply.
  // The io_context runs out of work once they have.
  void stop();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace sorvani::http
