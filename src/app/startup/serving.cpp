#include "app/startup/serving.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <optional>

namespace sorvani::app {

namespace asio = boost::asio;

Result<std::unique_ptr<http::Server>> start_server(asio::any_io_executor workers,
                                                   http::Router router, const std::string& address,
                                                   std::uint16_t port) {
  auto& io = static_cast<asio::io_context&>(asio::query(workers, asio::execution::context));
  http::ServerOptions options;
  options.address = address;
  options.port = port;
  return http::Server::start(io, std::make_shared<const http::Router>(std::move(router)), options);
}

Result<std::unique_ptr<http::Server>> start_server_with_fallback(asio::any_io_executor workers,
                                                                 http::Router router,
                                                                 std::uint16_t preferred_port) {
  auto first = start_server(workers, router, "127.0.0.1", preferred_port);
  if (first) return first;
  return start_server(workers, std::move(router), "127.0.0.1", 0);
}

struct StopSignal::State {
  std::mutex mutex;
  bool stopped = false;
  std::optional<asio::any_io_executor> executor;  // of the waiting coroutine
  asio::steady_timer* timer = nullptr;            // touched on `executor` only
};

StopSignal::StopSignal() : state_(std::make_shared<State>()) {}
StopSignal::~StopSignal() = default;

void StopSignal::stop() const {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  if (state_->executor) {
    asio::post(*state_->executor, [state = state_] {
      if (state->timer) state->timer->cancel();
    });
  }
}

asio::awaitable<void> StopSignal::wait() {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) co_return;
    state_->executor = executor;
    state_->timer = &timer;
  }
  for (;;) {
    timer.expires_after(std::chrono::hours(24));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) {
      state_->timer = nullptr;
      co_return;
    }
  }
}

}  // namespace sorvani::app
