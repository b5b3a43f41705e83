// One stream served as a connection of the server, with its own watchdog.

#include "base/http/stream_server.h"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/http/byte_stream.h"
#include "base/http/server_internal.h"

namespace sorvani::http {
namespace {

// Closes the stream and stops its watchdog however serving ends, also when
// the serving task is aborted half way.
struct StreamServed {
  std::shared_ptr<detail::Connection> connection;
  ~StreamServed() {
    detail::close_transport(*connection);
    detail::stop_watchdog(*connection);
  }
};

}  // namespace

boost::asio::awaitable<void> serve_stream(std::shared_ptr<ByteStream> stream,
                                          std::shared_ptr<const Router> router,
                                          ServerOptions options) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto shared = std::make_shared<detail::ServerShared>(std::move(router), std::move(options));
  auto connection =
      std::make_shared<detail::Connection>(std::move(stream), shared->options, executor);
  shared->connections.add(connection);
  // The watchdog keeps the options its connection points to.
  auto watch = [shared, connection]() { return detail::watch_deadline(connection); };
  boost::asio::co_spawn(executor, std::move(watch), boost::asio::detached);
  StreamServed served{connection};
  co_await detail::serve_connection(*shared, connection);
}

}  // namespace sorvani::http
