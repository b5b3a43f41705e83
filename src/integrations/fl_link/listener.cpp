// The listener: binds the link's port, accepts each script into the slot
// (closing the one it replaces) and notices when a script goes away.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <utility>

#include "base/async/task.h"
#include "base/log/log.h"
#include "base/process/process.h"
#include "integrations/fl_link/link_internal.h"

namespace sorvani::fl_link {

namespace asio = boost::asio;
using asio::awaitable;
using tcp = asio::ip::tcp;

namespace {

// Repeated accept failures (out of descriptors, say) are spaced out
// instead of spinning: the pause doubles from the first up to the last.
constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLongestAcceptPause{2000};

auto link_log() { return log::get("sorvani_daemon::integrations::fl_control"); }

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), endpoint.port())
                         : fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// A second descriptor of the connection, which only waits for the script's
// end while senders write through the first: two socket objects, so the
// waiting read and a write never share one object across threads.
std::optional<tcp::socket> end_watcher(tcp::socket& socket) {
  const int fd = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  tcp::socket watcher(socket.get_executor());
  boost::system::error_code ec;
  watcher.assign(socket.local_endpoint(ec).protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return watcher;
}

// Ends when the script closes its side (or the connection breaks, or the
// studio closed it), then empties the slot if this script still holds it.
// Whatever the script sends is read and dropped.
awaitable<void> watch_for_end(std::shared_ptr<FlLink> link, tcp::socket watcher,
                              std::uint64_t serial) {
  std::array<char, 256> scratch{};
  boost::system::error_code error;
  while (!error) {
    auto [read_error, bytes] =
        co_await watcher.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
    (void)bytes;
    error = read_error;
  }
  if (error == asio::error::operation_aborted) co_return;  // the runtime is stopping
  auto slot = co_await link->slot.lock();
  if (*slot && (*slot)->serial == serial) {
    close_script(**slot);
    slot->reset();
  }
}

awaitable<void> install(std::shared_ptr<FlLink> link, tcp::socket socket) {
  const std::uint64_t serial = ++link->serials;
  std::optional<tcp::socket> watcher = end_watcher(socket);
  const auto executor = socket.get_executor();
  {
    auto slot = co_await link->slot.lock();
    if (*slot) close_script(**slot);
    slot->emplace(Script{std::move(socket), serial});
  }
  if (!watcher) co_return;
  async::spawn_task(
      executor,
      [link, watcher = std::move(*watcher), serial]() mutable {
        return watch_for_end(link, std::move(watcher), serial);
      },
      "fl-script-end");
}

awaitable<void> accept_scripts(std::shared_ptr<FlLink> link, tcp::acceptor acceptor) {
  asio::steady_timer pause_timer(acceptor.get_executor());
  std::chrono::milliseconds pause{0};
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      link_log()->warn("fl_control: accept failed: {}", error.message());
      pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLongestAcceptPause);
      pause_timer.expires_after(pause);
      auto [waited] = co_await pause_timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (waited == asio::error::operation_aborted) co_return;
      continue;
    }
    pause = std::chrono::milliseconds{0};
    process::keep_from_children(socket.native_handle());
    boost::system::error_code peer_error;
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    link_log()->info("fl_control: script connected from {}", endpoint_text(peer));
    co_await install(link, std::move(socket));
  }
}

}  // namespace

std::shared_ptr<FlLink> make_fl_link(LinkOptions options) {
  return std::make_shared<FlLink>(options);
}

void close_script(Script& script) {
  boost::system::error_code ignored;
  script.socket.shutdown(tcp::socket::shutdown_both, ignored);
  script.socket.close(ignored);
}

std::optional<std::uint16_t> start_fl_link(asio::any_io_executor executor,
                                           std::shared_ptr<FlLink> link, const std::string& ip,
                                           std::uint16_t port, const std::string& shown) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(ip, ec);
  tcp::acceptor acceptor(executor);
  if (!ec) {
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) process::keep_from_children(acceptor.native_handle());
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    link_log()->error("fl_control: cannot bind {}: {}", shown, ec.message());
    return std::nullopt;
  }
  // Logged with the port the system gave when the one asked for was 0, so
  // whoever reads the log can dial it.
  const std::uint16_t bound = acceptor.local_endpoint(ec).port();
  link_log()->info("fl_control listening on {}",
                   address.is_v6() ? fmt::format("[{}]:{}", ip, bound)
                                   : fmt::format("{}:{}", ip, bound));
  async::spawn_task(
      executor,
      [link = std::move(link), acceptor = std::move(acceptor)]() mutable {
        return accept_scripts(std::move(link), std::move(acceptor));
      },
      "fl-link");
  return bound;
}

}  // namespace sorvani::fl_link
