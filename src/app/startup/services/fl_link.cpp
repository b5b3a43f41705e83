/*
 * Listens for the controller script and keeps one connected socket in a shared FlLink.
 * start_fl_link checks the address and spawns the listen coroutine, which binds and then accepts
 * in a loop, storing each new socket under the link's mutex. The caller gets the same FlLink that
 * the task fills.
 */
#include "app/startup/services/fl_link.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "base/async/mutex.h"
#include "base/async/task.h"
#include "base/log/log.h"

namespace sorvani::app::services {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct FlLink {
  // The controller script's connection; a newer one replaces it.
  async::Mutex<std::optional<tcp::socket>> script{std::nullopt};
};

namespace {

auto link_log() { return log::get("sorvani_daemon::fl_link"); }

asio::awaitable<void> listen(std::shared_ptr<FlLink> link, tcp::endpoint endpoint,
                             std::string shown) {
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  // Each step runs only if the one before it succeeded, so ec keeps the first failure for the log
  // line.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    link_log()->error("fl_control: cannot bind {}: {}", shown, ec.message());
    co_return;
  }
  link_log()->info("fl_control listening on {}", shown);
  for (;;) {
    auto [accept_error, socket] =
        co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (accept_error) {
      if (accept_error == asio::error::operation_aborted) co_return;
      link_log()->warn("fl_control: accept failed: {}", accept_error.message());
      continue;
    }
    boost::system::error_code peer_error;
    // The error_code overload does not throw, so a peer that has already gone cannot end the
    // listener; its error is not checked and the socket is stored all the same.
    const auto peer = socket.remote_endpoint(peer_error);
    link_log()->info("fl_control: script connected from {}:{}", peer.address().to_string(),
                     peer.port());
    // The guard lives to the end of this pass, so the old socket is closed and the new one stored
    // under one lock, which is released before the next accept.
    auto script = co_await link->script.lock();
    if (*script) {
      boost::system::error_code ignored;
      (*script)->close(ignored);
    }
    *script = std::move(socket);
  }
}

}  // namespace

std::shared_ptr<FlLink> start_fl_link(asio::any_io_executor executor, const std::string& address,
                                      unsigned short port, const std::string& shown_address) {
  auto link = std::make_shared<FlLink>();
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  // A bad address still returns a non-null link, but no task is started and its socket stays
  // empty.
  if (ec) {
    link_log()->error("fl_control: cannot bind {}: {}", shown_address, ec.message());
    return link;
  }
  // The captured link and the by-value parameters of listen keep the state and the text alive
  // after this function has returned.
  async::spawn_task(
      executor,
      [link, endpoint = tcp::endpoint(ip, port), shown_address] {
        return listen(link, endpoint, shown_address);
      },
      "fl-link");
  return link;
}

}  // namespace sorvani::app::services
