// The listening socket, the connections' lifetimes and the cap on their
// number.

#include "base/http/server.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "base/http/server_internal.h"
#include "base/process/process.h"

namespace sorvani::http {

using namespace detail;

namespace detail {

bool ConnectionTable::add(const std::shared_ptr<Connection>& c, std::string address) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  c->id = next_id_++;
  entries_[c->id] = Entry{c, State::busy, {}, std::move(address)};
  return true;
}

std::size_t ConnectionTable::count_from(std::string_view address) {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, entry] : entries_) count += entry.address == address ? 1 : 0;
  return count;
}

void ConnectionTable::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

std::size_t ConnectionTable::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void ConnectionTable::set_state(std::uint64_t id, State state) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.state = state;
  if (state == State::head || state == State::body) it->second.head_began = Clock::now();
}

// Heads are ranked by when they began, idle connections by when they
// were last served: the first of either is the one that has held its place
// longest without a request to show for it.
std::shared_ptr<Connection> ConnectionTable::take_first(State state, std::optional<std::string_view> address) {
  Entry* first = nullptr;
  std::shared_ptr<Connection> chosen;
  for (auto& [id, entry] : entries_) {
    if (entry.state != state || (address && entry.address != *address)) continue;
    auto c = entry.connection.lock();
    if (!c) continue;
    const bool by_start = state == State::head || state == State::body;
    const bool earlier = !chosen || (by_start ? entry.head_began < first->head_began
                                              : c->last_active.load() < chosen->last_active.load());
    if (earlier) {
      first = &entry;
      chosen = std::move(c);
    }
  }
  if (first) first->state = State::busy;  // chosen once, even if it wakes before it is closed
  return chosen;
}

std::shared_ptr<Connection> ConnectionTable::take_one_to_close(std::optional<std::string_view> address) {
  std::lock_guard lock(mutex_);
  if (auto slowest = take_first(State::head, address)) return slowest;
  if (auto longest = take_first(State::idle, address)) return longest;
  return take_first(State::body, address);
}

std::size_t ConnectionTable::count_in(State state) {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, entry] : entries_) count += entry.state == state ? 1 : 0;
  return count;
}

std::vector<std::shared_ptr<Connection>> ConnectionTable::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [id, entry] : entries_) {
    if (auto c = entry.connection.lock()) open.push_back(std::move(c));
  }
  return open;
}

}  // namespace detail

namespace {

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

// Closes `c` if it is still waiting for a request or reading its head when
// its strand gets to it; one whose request is whole is left to finish it.
void close_if_waiting(const std::shared_ptr<Connection>& c) {
  net::post(c->socket.get_executor(), [c] {
    if ((c->idle || c->in_head || c->in_body) && c->close_now) c->close_now();
  });
}

constexpr std::string_view kServerFull = "the studio has too many open connections; try again shortly";

std::string address_full_text(std::size_t cap) {
  return "the studio takes at most " + std::to_string(cap) +
         " connections from one address at once; try again shortly";
}

// A refused newcomer is read from for at most this long and this much
// before its socket closes, and at most this many are read from at once;
// past them one is closed at once, as a server out of room must.
constexpr auto kRefusalLinger = std::chrono::seconds(2);
constexpr std::size_t kRefusalDrainBytes = 4u << 20;
constexpr int kMostLingeringRefusals = 64;

std::atomic<int> lingering_refusals{0};

std::string refusal_bytes(std::string message) {
  Response res = text_reply(503, std::move(message));
  auto out = reply_head(res, 11);
  out.keep_alive(false);
  out.content_length(res.body.size());
  return head_bytes(out.base()) + res.body;
}

// Reads and drops what the client still sends until it closes its side,
// the bound is reached, or the time is up.
net::awaitable<void> drain_refused(tcp::socket& socket) {
  std::array<char, 65536> sink{};
  std::size_t drained = 0;
  while (drained < kRefusalDrainBytes) {
    auto [ec, n] = co_await socket.async_read_some(net::buffer(sink), kTuple);
    if (ec) co_return;
    drained += n;
  }
}

// Tells a newcomer the server is full, then lets it read the answer: a
// socket closed with bytes of the client's unread answers them with a
// reset, and a client still sending its body would lose the 503 with it.
// So the server's side is shut, what the client still sends is read and
// dropped for a moment, and only then is the socket closed.
net::awaitable<void> refuse_and_linger(tcp::socket socket, std::string text) {
  using namespace boost::asio::experimental::awaitable_operators;
  net::steady_timer limit(socket.get_executor(), kRefusalLinger);
  const auto answer = [&]() -> net::awaitable<void> {
    auto [ec, n] = co_await net::async_write(socket, net::buffer(text), kTuple);
    if (ec) co_return;
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await drain_refused(socket);
  };
  co_await (answer() || limit.async_wait(kTuple));
  beast::error_code ignored;
  socket.close(ignored);
}

void refuse(tcp::socket socket, std::string message) {
  std::string text = refusal_bytes(std::move(message));
  if (lingering_refusals.fetch_add(1) >= kMostLingeringRefusals) {
    lingering_refusals.fetch_sub(1);
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(net::buffer(text), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    return;
  }
  const auto executor = socket.get_executor();
  net::co_spawn(executor, refuse_and_linger(std::move(socket), std::move(text)),
                [](const std::exception_ptr&) { lingering_refusals.fetch_sub(1); });
}

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == net::error::no_descriptors ||
         (ec.category() == boost::system::system_category() && ec.value() == ENFILE);
}

// A system error as the rest of the studio words one: "<text> (os error N)",
// so the number can be looked up whatever language the text is in.
std::string socket_error_text(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return ec.message();
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

bool is_address_in_use(const Error& error) { return error.message == kAddressInUse; }

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(net::io_context& io_context, std::shared_ptr<const Router> r, ServerOptions o)
      : io(io_context), shared(std::move(r), std::move(o)), acceptor(net::make_strand(io)) {}

  net::io_context& io;
  ServerShared shared;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;

  net::awaitable<void> accept_loop();
  // Makes room for a newcomer from `address` when its address or the
  // server is full; the refusal when no connection could give way.
  std::optional<std::string> make_room(const std::string& address);
  void start_connection(tcp::socket socket, std::string address);
  void stop();
};

std::optional<std::string> Server::Impl::make_room(const std::string& address) {
  const std::size_t per_address = shared.options.max_connections_per_address;
  if (per_address > 0 && shared.connections.count_from(address) >= per_address) {
    auto giving_way = shared.connections.take_one_to_close(address);
    if (!giving_way) return address_full_text(per_address);
    close_if_waiting(giving_way);
    return std::nullopt;
  }
  if (shared.connections.size() < shared.options.max_connections) return std::nullopt;
  auto giving_way = shared.connections.take_one_to_close();
  if (!giving_way) return std::string(kServerFull);
  close_if_waiting(giving_way);
  return std::nullopt;
}

void Server::Impl::start_connection(tcp::socket socket, std::string address) {
  auto c = std::make_shared<Connection>(std::move(socket), shared.options);
  // Stopping: the socket closes with `c`.
  if (!shared.connections.add(c, std::move(address))) return;
  net::co_spawn(c->socket.get_executor(), watch_deadline(c), net::detached);
  net::co_spawn(c->socket.get_executor(),
                [self = shared_from_this(), c]() -> net::awaitable<void> {
                  // Whatever ends the connection, its watchdog and its place
                  // in the table go with it; a failure still reaches the
                  // runtime, which logs it.
                  std::exception_ptr failed;
                  try {
                    co_await serve_connection(self->shared, c);
                  } catch (...) {
                    failed = std::current_exception();
                  }
                  beast::error_code ignored;
                  c->socket.close(ignored);
                  stop_watchdog(*c);
                  self->shared.connections.remove(c->id);
                  if (failed) std::rethrow_exception(failed);
                },
                net::detached);
}

net::awaitable<void> Server::Impl::accept_loop() {
  auto self = shared_from_this();
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(io), kTuple);
    if (ec) {
      if (!acceptor.is_open() || ec == net::error::operation_aborted) co_return;
      // Out of file descriptors: a slow or idle connection gives its own
      // up, so the browser is not locked out by clients that hold sockets
      // open.
      if (out_of_descriptors(ec)) {
        if (auto giving_way = shared.connections.take_one_to_close()) close_if_waiting(giving_way);
      }
      // Wait a little rather than spin on the failing accept.
      net::steady_timer pause(acceptor.get_executor(), kAcceptRetryPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    process::keep_from_children(socket.native_handle());
    beast::error_code unknown;
    const tcp::endpoint remote = socket.remote_endpoint(unknown);
    std::string address = unknown ? std::string() : remote.address().to_string();
    if (std::optional<std::string> full = make_room(address)) {
      refuse(std::move(socket), std::move(*full));
      continue;
    }
    start_connection(std::move(socket), std::move(address));
  }
}

void Server::Impl::stop() {
  net::post(acceptor.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor.close(ignored);
  });
  for (auto& c : shared.connections.stop()) {
    net::post(c->socket.get_executor(), [c] {
      c->stopping = true;
      if (!c->busy && c->close_now) c->close_now();
    });
  }
}

Result<std::unique_ptr<Server>> Server::start(net::io_context& io,
                                              std::shared_ptr<const Router> router,
                                              ServerOptions options) {
  if (!router) return fail("no router to serve");
  if (Status s = router->status(); !s.ok()) {
    return Error(s.error()).context("the router cannot be served");
  }
  auto impl = std::make_shared<Impl>(io, std::move(router), std::move(options));
  beast::error_code ec;
  const auto address = net::ip::make_address(impl->shared.options.address, ec);
  if (ec) return fail("bad listening address " + impl->shared.options.address + ": " + ec.message());
  const tcp::endpoint endpoint(address, impl->shared.options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) process::keep_from_children(impl->acceptor.native_handle());
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (ec == net::error::address_in_use) return fail(std::string(kAddressInUse));
  if (ec) return fail("bind failed: " + socket_error_text(ec));
  impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen failed: " + socket_error_text(ec));
  impl->port = impl->acceptor.local_endpoint().port();

  net::co_spawn(impl->acceptor.get_executor(), [impl]() { return impl->accept_loop(); },
                net::detached);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

std::size_t Server::idle_connections() const {
  return impl_->shared.connections.count_in(ConnectionTable::State::idle);
}

std::size_t Server::unfinished_heads() const {
  return impl_->shared.connections.count_in(ConnectionTable::State::head);
}

std::size_t Server::unfinished_bodies() const {
  return impl_->shared.connections.count_in(ConnectionTable::State::body);
}

void Server::stop() { impl_->stop(); }

}  // namespace sorvani::http
