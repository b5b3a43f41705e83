/*
 * Starts an HTTP server on the io_context behind the workers' executor, and provides the flag a
 * coroutine awaits before shutting down. Copies of a StopSignal share one State, so stop() on a
 * copy held by a handler wakes wait() on the original.
 */
#include "app/startup/serving.h"

#include "base/async/watch.h"

#include <boost/asio/io_context.hpp>

namespace sorvani::app {

namespace asio = boost::asio;

Result<std::unique_ptr<http::Server>> start_server(asio::any_io_executor workers,
                                                   http::Router router, const std::string& address,
                                                   std::uint16_t port) {
  // The cast is unchecked: workers must belong to an io_context, or the behaviour is undefined.
  auto& io = static_cast<asio::io_context&>(asio::query(workers, asio::execution::context));
  http::ServerOptions options;
  options.address = address;
  options.port = port;
  return http::Server::start(io, std::make_shared<const http::Router>(std::move(router)), options);
}

Result<std::unique_ptr<http::Server>> start_server_with_fallback(asio::any_io_executor workers,
                                                                 http::Router router,
                                                                 std::uint16_t preferred_port) {
  // This try gets a copy of the router, because the second may still need it; there, port 0 asks
  // the system for a free port.
  auto first = start_server(workers, router, "127.0.0.1", preferred_port);
  if (first) return first;
  return start_server(workers, std::move(router), "127.0.0.1", 0);
}

// A watch on a flag: stop() raises it, wait() returns once it is raised.
struct StopSignal::State {
  async::WatchSender<bool> sender;
  async::WatchReceiver<bool> receiver;
  explicit State(std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> watch)
      : sender(std::move(watch.first)), receiver(std::move(watch.second)) {}
};

StopSignal::StopSignal() : state_(std::make_shared<State>(async::make_watch(false))) {}
StopSignal::~StopSignal() = default;

void StopSignal::stop() const { state_->sender.send_replace(true); }

asio::awaitable<void> StopSignal::wait() {
  // The flag is tested before suspending, so a stop() made before wait() is not missed. A wake-up
  // tests it again, and a sender that is gone ends the wait too.
  while (!state_->receiver.borrow()) {
    const bool sender_alive = co_await state_->receiver.changed();
    if (!sender_alive) co_return;
  }
}

}  // namespace sorvani::app
