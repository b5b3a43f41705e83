#pragma once
// Serving a router on the runtime's workers until the process is asked to
// stop: the bind with the studio's fallback to a free port, and the wait.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error/error.h"
#include "base/http/router.h"
#include "base/http/server.h"

namespace sorvani::app {

// Starts serving `router` on `address`:`port` on the workers of `workers`.
Result<std::unique_ptr<http::Server>> start_server(boost::asio::any_io_executor workers,
                                                   http::Router router, const std::string& address,
                                                   std::uint16_t port);

// The preferred port, or when it cannot be bound for any reason a port the
// system picks; the first error is dropped.
Result<std::unique_ptr<http::Server>> start_server_with_fallback(
    boost::asio::any_io_executor workers, http::Router router, std::uint16_t preferred_port);

// Something the caller awaits until `stop()` is called from any thread.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  // Safe from any thread, any number of times, also before `wait`.
  void stop() const;
  // Must be awaited on one coroutine only.
  boost::asio::awaitable<void> wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sorvani::app
