#include "base/p2p/transport.h"

#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/p2p/address.h"
#include "base/p2p/connection_internal.h"
#include "base/p2p/tls_internal.h"
#include "base/process/process.h"

namespace sorvani::p2p {

bool is_no_answer(const Error& error) { return error.message == kNoAnswer; }

namespace detail {

namespace {

constexpr auto kTransportTuple = net::as_tuple(net::use_awaitable);
using ConnectionHandler = net::any_completion_handler<void(error_code, ConnectionHandle)>;

tcp::endpoint to_endpoint(const SocketAddress& a) {
  if (!a.v6) {
    net::ip::address_v4::bytes_type b;
    std::copy_n(a.bytes.begin(), 4, b.begin());
    return {net::ip::address_v4(b), a.port};
  }
  return {net::ip::address_v6(a.bytes), a.port};
}

std::string endpoint_text(const tcp::endpoint& e) {
  SocketAddress a;
  a.port = e.port();
  if (e.address().is_v4()) {
    auto b = e.address().to_v4().to_bytes();
    std::copy(b.begin(), b.end(), a.bytes.begin());
  } else {
    a.v6 = true;
    a.bytes = e.address().to_v6().to_bytes();
  }
  return a.text();
}

std::string handshake_error_text(const error_code& ec) {
  std::string text = ec.message();
  if (ec.category() == net::error::get_ssl_category()) {
    return "the TLS handshake failed: " + text;
  }
  return text;
}

// Connections counted in by remote address, so that one address cannot
// take every slot.
class ConnectionCounter {
 public:
  explicit ConnectionCounter(const Limits& limits) : limits_(limits) {}

  bool admit(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (total_ >= limits_.max_connections) return false;
    if (per_address_[address] >= limits_.max_connections_per_address) return false;
    ++per_address_[address];
    ++total_;
    return true;
  }
  void release(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (--per_address_[address] == 0) per_address_.erase(address);
    --total_;
  }

 private:
  const Limits limits_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> per_address_;
  std::size_t total_ = 0;
};

}  // namespace

class Transport : public PeerTransport, public std::enable_shared_from_this<Transport> {
 public:
  Transport(net::any_io_executor ex, std::shared_ptr<TlsContexts> tls, const Limits& limits)
      : ex_(ex),
        strand_(net::make_strand(ex)),
        acceptor_(strand_),
        tls_(std::move(tls)),
        limits_(limits),
        counter_(std::make_shared<ConnectionCounter>(limits)) {}

  Status listen(const tcp::endpoint& at, bool dual_stack) {
    error_code ec;
    acceptor_.open(at.protocol(), ec);
    if (!ec) process::keep_from_children(acceptor_.native_handle());
    if (!ec && at.address().is_v6()) acceptor_.set_option(net::ip::v6_only(!dual_stack), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      error_code ignored;
      acceptor_.close(ignored);
      return fail("cannot listen on " + endpoint_text(at) + ": " + ec.message());
    }
    local_ = acceptor_.local_endpoint(ec);
    return ok_status();
  }

  void start() {
    net::co_spawn(strand_, accept_loop(shared_from_this()), net::detached);
  }

  PeerId id() const override { return tls_->id; }
  std::string local_address() const override { return endpoint_text(local_); }
  std::uint16_t port() const override { return local_.port(); }

  net::awaitable<Result<ConnectionHandle>> connect(std::string address, PeerId expected,
                                                   std::chrono::milliseconds limit) override {
    auto parsed = parse_socket_address(address);
    if (!parsed) co_return fail(address + " is not a socket address");
    auto outcome = std::make_shared<std::optional<Result<ConnectionHandle>>>();
    auto run = dial(shared_from_this(), to_endpoint(*parsed), expected,
                    std::min(limit, limits_.handshake_timeout), outcome);
    // The dial ends within its own limit; a cancellation of the caller (an
    // exchange given up at its deadline) is not handed on to its strand:
    // this Asio posts it there, and a dial that ended meanwhile had freed
    // the signal it reached (a crash of the guest whose master went silent).
    co_await net::co_spawn(net::make_strand(ex_), std::move(run),
                           net::bind_cancellation_slot(net::cancellation_slot(), net::use_awaitable));
    co_return std::move(**outcome);
  }

  net::awaitable<Result<ConnectionHandle>> accept() override {
    auto self = shared_from_this();
    auto token = net::as_tuple(net::use_awaitable);
    auto init = [self](auto handler) {
      net::post(self->strand_, [self, h = ConnectionHandler(std::move(handler))]() mutable {
        self->waiters_.push_back(std::move(h));
        self->serve_waiters();
      });
    };
    auto [ec, connection] =
        co_await net::async_initiate<decltype(token), void(error_code, ConnectionHandle)>(init,
                                                                                          token);
    if (ec) co_return fail("the endpoint is closed");
    co_return std::move(connection);
  }

  void close() override {
    net::post(strand_, [self = shared_from_this()] {
      self->closed_ = true;
      error_code ignored;
      self->acceptor_.close(ignored);
      self->ready_.clear();
      self->serve_waiters();
      std::vector<std::weak_ptr<Connection>> live;
      {
        std::lock_guard lock(self->live_mutex_);
        live.swap(self->live_);
      }
      for (auto& weak : live) {
        if (auto c = weak.lock()) c->close(0, "the endpoint closed");
      }
    });
  }

 private:
  void serve_waiters() {
    while (!waiters_.empty() && (!ready_.empty() || closed_)) {
      ConnectionHandler h = std::move(waiters_.front());
      waiters_.pop_front();
      ConnectionHandle c;
      if (!closed_) {
        c = std::move(ready_.front());
        ready_.pop_front();
      }
      error_code ec = closed_ ? net::error::operation_aborted : error_code{};
      net::post(strand_, net::append(std::move(h), ec, std::move(c)));
    }
  }

  void remember(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(live_mutex_);
    std::erase_if(live_, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
    live_.push_back(c);
  }

  // Nobody accepts once the loop has ended, so nobody may be let into the
  // socket's queue. The loop ends by close(), or is dropped unfinished with
  // the runtime's tasks when the runtime shuts down, and then close() can
  // no longer run on the strand (its post is dropped): left listening, the
  // socket would take peers in for a handshake nobody answers, where a
  // studio that has gone must refuse them at once. Dropped, nothing else
  // runs on the strand, so the socket is the loop's to close. The waiters
  // go too: their tasks will never run, and they hold the endpoint.
  struct StopListening {
    Transport& transport;
    ~StopListening() { transport.stop_listening(); }
  };

  void stop_listening() {
    closed_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    std::deque<ConnectionHandler> waiting;
    waiting.swap(waiters_);
    ready_.clear();
  }

  static net::awaitable<void> accept_loop(std::shared_ptr<Transport> self) {
    StopListening stop{*self};
    for (;;) {
      auto [ec, socket] = co_await self->acceptor_.async_accept(self->ex_, kTransportTuple);
      if (self->closed_ || ec == net::error::operation_aborted) co_return;
      if (ec) {
        // The connection went before we took it, or no descriptor is free:
        // wait a little rather than spin on the same failure.
        net::steady_timer pause(self->strand_);
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(kTransportTuple);
        continue;
      }
      process::keep_from_children(socket.native_handle());
      error_code peer_ec;
      // Frames are written whole; small ones (window updates) must not wait.
      socket.set_option(tcp::no_delay(true), peer_ec);
      auto remote = socket.remote_endpoint(peer_ec);
      if (peer_ec) continue;
      std::string address = endpoint_text(remote);
      std::string ip = remote.address().to_string();
      if (!self->counter_->admit(ip)) {
        error_code ignored;
        socket.close(ignored);
        continue;
      }
      net::co_spawn(net::make_strand(self->ex_),
                    receive(self, std::move(socket), std::move(address), std::move(ip)),
                    net::detached);
    }
  }

  // Completes an incoming connection's handshake within the limit and
  // queues it for accept().
  static net::awaitable<void> receive(std::shared_ptr<Transport> self, tcp::socket socket,
                                      std::string address, std::string ip) {
    auto counter = self->counter_;
    auto tls = std::make_shared<TlsStream>(std::move(socket), self->tls_->server);
    auto done = std::make_shared<bool>(false);
    net::steady_timer timer(co_await net::this_coro::executor);
    timer.expires_after(self->limits_.handshake_timeout);
    timer.async_wait([tls, done](error_code ec) {
      if (ec || *done) return;
      error_code ignored;
      tls->lowest_layer().close(ignored);
    });
    auto [ec] = co_await tls->async_handshake(net::ssl::stream_base::server, kTransportTuple);
    *done = true;
    timer.cancel();
    Result<PeerId> peer = ec ? Result<PeerId>(fail(ec.message())) : checked_peer_id(tls->native_handle());
    if (!peer.ok()) {
      error_code ignored;
      tls->lowest_layer().close(ignored);
      counter->release(ip);
      co_return;
    }
    auto connection = std::make_shared<Connection>(
        tls, false, *peer, address, self->limits_, [counter, ip] { counter->release(ip); });
    connection->start();
    self->remember(connection);
    ConnectionHandle handle = std::make_shared<ConnectionRef>(connection);
    net::post(self->strand_, [self, handle = std::move(handle)]() mutable {
      if (self->closed_) return;  // the handle's end closes it
      self->ready_.push_back(std::move(handle));
      self->serve_waiters();
    });
  }

  // Connects and completes the handshake, all within `limit`.
  static net::awaitable<void> dial(std::shared_ptr<Transport> self, tcp::endpoint at,
                                   PeerId expected, std::chrono::milliseconds limit,
                                   std::shared_ptr<std::optional<Result<ConnectionHandle>>> out) {
    auto tls = std::make_shared<TlsStream>(tcp::socket(self->ex_), self->tls_->client);
    auto done = std::make_shared<bool>(false);
    auto timed_out = std::make_shared<bool>(false);
    net::steady_timer timer(co_await net::this_coro::executor);
    timer.expires_after(limit);
    timer.async_wait([tls, done, timed_out](error_code ec) {
      if (ec || *done) return;
      *timed_out = true;
      error_code ignored;
      tls->lowest_layer().close(ignored);
    });
    auto [cec] = co_await tls->lowest_layer().async_connect(at, kTransportTuple);
    error_code hec;
    if (!cec) {
      process::keep_from_children(tls->lowest_layer().native_handle());
      error_code ignored;
      tls->lowest_layer().set_option(tcp::no_delay(true), ignored);
      auto [e] = co_await tls->async_handshake(net::ssl::stream_base::client, kTransportTuple);
      hec = e;
    }
    *done = true;
    timer.cancel();
    if (*timed_out) {
      out->emplace(fail(std::string(kNoAnswer)));
      co_return;
    }
    if (cec || hec) {
      out->emplace(fail(cec ? cec.message() : handshake_error_text(hec)));
      co_return;
    }
    auto peer = checked_peer_id(tls->native_handle());
    if (peer.ok() && *peer != expected) {
      peer = fail("the studio at " + endpoint_text(at) + " has another id");
    }
    if (!peer.ok()) {
      error_code ignored;
      tls->lowest_layer().close(ignored);
      out->emplace(std::move(peer).error());
      co_return;
    }
    auto connection = std::make_shared<Connection>(tls, true, *peer, endpoint_text(at),
                                                   self->limits_, nullptr);
    connection->start();
    self->remember(connection);
    out->emplace(ConnectionHandle(std::make_shared<ConnectionRef>(connection)));
  }

  net::any_io_executor ex_;
  Strand strand_;
  tcp::acceptor acceptor_;
  tcp::endpoint local_;
  std::shared_ptr<TlsContexts> tls_;
  const Limits limits_;
  std::shared_ptr<ConnectionCounter> counter_;

  // On the strand.
  bool closed_ = false;
  std::deque<ConnectionHandle> ready_;
  std::deque<ConnectionHandler> waiters_;

  std::mutex live_mutex_;
  std::vector<std::weak_ptr<Connection>> live_;
};

}  // namespace detail

Result<TransportHandle> bind_transport(boost::asio::any_io_executor executor,
                                       TransportOptions options) {
  using detail::tcp;
  auto tls = detail::make_tls_contexts(options.secret);
  if (!tls.ok()) return std::move(tls).error();
  auto transport = std::make_shared<detail::Transport>(executor, *tls, options.limits);
  if (options.listen_address.empty()) {
    // Every interface: IPv6 taking IPv4 too where the system has IPv6.
    Status v6 = transport->listen(tcp::endpoint(tcp::v6(), 0), true);
    if (!v6.ok()) {
      transport = std::make_shared<detail::Transport>(executor, *tls, options.limits);
      Status v4 = transport->listen(tcp::endpoint(tcp::v4(), 0), false);
      if (!v4.ok()) return std::move(v4).error();
    }
  } else {
    auto parsed = parse_socket_address(options.listen_address);
    if (!parsed) return fail(options.listen_address + " is not a socket address");
    Status listening = transport->listen(detail::to_endpoint(*parsed), false);
    if (!listening.ok()) return std::move(listening).error();
  }
  transport->start();
  return TransportHandle(transport);
}

}  // namespace sorvani::p2p
