/*
 * Gives tests the pieces of a small HTTP studio: a kernel state, a runtime with a server on its
 * io_context, and reads of app state from plain threads. A LoopbackServer owns its runtime from
 * construction but has a server only once try_serve or serve has succeeded, so port() must wait
 * for that.
 */
#include "support/studio/loopback_studio.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>
#include <variant>

#include "base/json/value.h"
#include "server/kernel/messages.h"

namespace sorvani::testing {

std::shared_ptr<kernel::KernelState> make_test_kernel(const std::filesystem::path& root,
                                                      std::string_view token) {
  kernel::KernelOptions options;
  options.token = std::string(token);
  options.root = root;
  return kernel::make_kernel_state(std::move(options));
}

LoopbackServer::LoopbackServer(async::RuntimeOptions options)
    : runtime_(std::make_unique<async::Runtime>(options)) {}

LoopbackServer::~LoopbackServer() { stop(); }

Status LoopbackServer::try_serve(std::shared_ptr<const http::Router> router) {
  // The runtime's executor is an io_context's; the server wants the context.
  auto& context = static_cast<boost::asio::io_context&>(
      boost::asio::query(runtime_->executor(), boost::asio::execution::context));
  auto started = http::Server::start(context, std::move(router));
  if (!started.ok()) return started.error();
  server_ = std::move(started).value();
  return ok_status();
}

void LoopbackServer::serve(std::shared_ptr<const http::Router> router) {
  auto served = try_serve(std::move(router));
  if (!served.ok()) throw std::runtime_error(served.error().message);
}

// The reset pointer makes a second call skip the server, so that only the runtime's shutdown is
// repeated.
void LoopbackServer::stop() {
  if (server_) server_->stop();
  server_.reset();
  runtime_->shutdown();
}

std::optional<Session> read_open_session(const boost::asio::any_io_executor& executor,
                                         std::shared_ptr<app::AppState> state) {
  // The coroutine reaches `state` through this lambda object, which therefore has to live until
  // get() below returns.
  auto read = [state]() -> boost::asio::awaitable<std::optional<Session>> {
    auto project = co_await state->project.read();
    if (!project->has_value()) co_return std::nullopt;
    co_return (*project)->session;
  };
  // Blocks the calling thread until the executor has run the read, so a call from the only thread
  // serving that executor would never return.
  return boost::asio::co_spawn(executor, read(), boost::asio::use_future).get();
}

std::vector<std::string> drain_app_events(kernel::EventReceiver& events) {
  std::vector<std::string> texts;
  for (;;) {
    // A status other than value ends the loop; messages that are not app messages are taken off
    // and dropped.
    auto received = events.try_recv();
    if (received.status != async::RecvStatus::value) break;
    if (const auto* app = std::get_if<kernel::AppMessage>(&*received.value)) {
      texts.push_back(json::write_value_compact(app->event));
    }
  }
  return texts;
}

std::string bearer_line(std::string_view token) {
  return "Authorization: Bearer " + std::string(token) + "\r\n";
}

}  // namespace sorvani::testing
