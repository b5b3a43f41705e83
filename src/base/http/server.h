#pragma once
// The loopback HTTP/1.1 server: one asynchronous session per connection,
// keep-alive, requests answered by a router. The caller runs the
// io_context (on as many threads as it likes); each connection keeps to
// its own strand, so a handler runs on one thread at a time.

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
};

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
