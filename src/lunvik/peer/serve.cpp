#include "lunvik/peer/serve.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/async/task.h"
#include "base/http/router.h"
#include "base/p2p/transport.h"
#include "lunvik/peer/endpoint.h"
#include "lunvik/peer/peer_state.h"

namespace sorvani::peer {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr auto kServeTuple = net::as_tuple(net::use_awaitable);
// The stream reset code of an exchange abandoned by a time limit.
constexpr std::uint64_t kTimedOutCode = 0x10;
constexpr std::size_t kServeFilePiece = 64 * 1024;

// Resets the stream when the step it guards outlasts its limit. The timer
// and the stream are shared with the timer's handler, which may run after
// the exchange has moved on: a stale firing is recognised by its number.
class StreamWatch {
 public:
  StreamWatch(net::any_io_executor ex, std::shared_ptr<p2p::PeerStream> stream)
      : timer_(std::make_shared<net::steady_timer>(ex)), stream_(std::move(stream)),
        armed_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
  ~StreamWatch() { disarm(); }

  void arm(std::chrono::milliseconds limit) {
    std::uint64_t turn = ++*armed_;
    timer_->expires_after(limit);
    timer_->async_wait([timer = timer_, stream = stream_, armed = armed_,
                        turn](boost::system::error_code ec) {
      if (!ec && armed->load() == turn) stream->reset(kTimedOutCode);
    });
  }
  void disarm() {
    ++*armed_;
    timer_->cancel();
  }

 private:
  std::shared_ptr<net::steady_timer> timer_;
  std::shared_ptr<p2p::PeerStream> stream_;
  std::shared_ptr<std::atomic<std::uint64_t>> armed_;
};

http::Request request_of(const bhttp::request<bhttp::empty_body>& in) {
  http::Request r;
  r.method_text = std::string(in.method_string());
  r.method = http::method_from_name(r.method_text);
  r.target = std::string(in.target());
  const std::size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = http::parse_query(std::string_view(r.target).substr(q + 1));
  for (const auto& field : in) {
    r.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  r.version = static_cast<int>(in.version());
  return r;
}

net::awaitable<http::Response> run_peer_handler(const http::Endpoint& endpoint,
                                                http::Request& request) {
  try {
    co_return co_await endpoint.handler(request);
  } catch (const std::exception& e) {
    co_return http::text_reply(500, std::string("the handler failed: ") + e.what());
  } catch (...) {
    co_return http::text_reply(500, "the handler failed");
  }
}

std::string reply_head_bytes(const http::Response& res, unsigned version, bool keep_alive,
                             std::uint64_t length) {
  bhttp::response<bhttp::empty_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  for (const auto& h : res.headers.fields()) out.insert(h.name, h.value);
  out.keep_alive(keep_alive);
  out.content_length(length);
  bhttp::fields::writer writer(out.base(), out.version(), out.result_int());
  return beast::buffers_to_string(writer.get());
}

ssize_t read_file_piece(int fd, char* into, std::size_t size, std::uint64_t offset) {
  while (true) {
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Writes the reply; false when the stream cannot go on. Each write must
// make progress within the idle limit: a guest that stops taking a reply
// loses its stream, while flow control keeps what waits for it small.
net::awaitable<bool> write_reply(p2p::PeerStream& stream, StreamWatch& watch,
                                 const ServeLimits& limits, http::Response res, unsigned version,
                                 bool keep_alive, bool head_only) {
  if (res.sse || res.websocket) {
    res = http::text_reply(500, "this reply cannot be sent over a peer stream");
  }
  std::string_view body = res.static_body ? *res.static_body : std::string_view(res.body);
  const std::uint64_t length = res.file ? res.file->length : body.size();
  const std::string head = reply_head_bytes(res, version, keep_alive, length);
  watch.arm(limits.idle_timeout);
  auto [ec, n] = co_await net::async_write(stream, net::buffer(head), kServeTuple);
  if (ec) co_return false;
  if (head_only || length == 0) co_return true;
  if (!res.file) {
    watch.arm(limits.idle_timeout);
    auto [body_ec, m] = co_await net::async_write(stream, net::buffer(body), kServeTuple);
    co_return !body_ec;
  }
  if (!res.file->file) co_return false;
  std::vector<char> piece(kServeFilePiece);
  std::uint64_t sent = 0;
  while (sent < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - sent));
    const ssize_t got =
        read_file_piece(res.file->file->fd(), piece.data(), want, res.file->offset + sent);
    if (got <= 0) co_return false;  // the head promised more: only a reset tells
    watch.arm(limits.idle_timeout);
    auto [piece_ec, k] = co_await net::async_write(
        stream, net::buffer(piece.data(), static_cast<std::size_t>(got)), kServeTuple);
    if (piece_ec) co_return false;
    sent += static_cast<std::uint64_t>(got);
  }
  co_return true;
}

}  // namespace

net::awaitable<void> serve_peer_stream(p2p::PeerStream stream_in,
                                       std::shared_ptr<const http::Router> router,
                                       ServeLimits limits) {
  auto stream = std::make_shared<p2p::PeerStream>(std::move(stream_in));
  StreamWatch watch(co_await net::this_coro::executor, stream);
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::empty_body> head_parser;
    head_parser.header_limit(limits.max_head_bytes);
    head_parser.body_limit(boost::none);  // each route's ceiling is set below
    watch.arm(limits.head_timeout);
    auto [ec, n] = co_await bhttp::async_read_header(*stream, buffer, head_parser, kServeTuple);
    if (ec) co_return;  // the guest ended the stream, or a limit passed
    http::Request request = request_of(head_parser.get());
    const unsigned version = head_parser.get().version();
    bool keep_alive = head_parser.keep_alive();
    const bool head_only = request.method == http::Method::Head;

    std::optional<http::Response> reply;
    http::Dispatch dispatch;
    if (!router) {
      reply = http::text_reply(404, "not found");
    } else {
      dispatch = router->dispatch(request);
      if (dispatch.reply) {
        reply = *dispatch.reply;
      } else if (auto refusal = dispatch.refusal_before_body(request)) {
        reply = dispatch.finish(std::move(*refusal));
        keep_alive = keep_alive && head_parser.is_done();
      } else if (head_parser.content_length() &&
                 *head_parser.content_length() > dispatch.body_limit) {
        reply = dispatch.finish(http::text_reply(413, "the request body is too large"));
        keep_alive = false;
      }
    }
    if (!reply) {
      bhttp::request_parser<bhttp::string_body> body_parser(std::move(head_parser));
      body_parser.body_limit(dispatch.body_limit);
      while (!body_parser.is_done()) {
        watch.arm(limits.idle_timeout);
        auto [body_ec, m] = co_await bhttp::async_read_some(*stream, buffer, body_parser,
                                                            kServeTuple);
        if (body_ec == bhttp::error::body_limit) {
          reply = dispatch.finish(http::text_reply(413, "the request body is too large"));
          keep_alive = false;
          break;
        }
        if (body_ec) co_return;
      }
      if (!reply) {
        watch.disarm();
        request.body = std::move(body_parser.get().body());
        request.params = dispatch.params;
        http::Response res = co_await run_peer_handler(*dispatch.endpoint, request);
        reply = dispatch.finish(std::move(res));
      }
    }
    keep_alive = keep_alive && !reply->close;
    bool written = co_await write_reply(*stream, watch, limits, std::move(*reply), version,
                                        keep_alive, head_only);
    if (!written) {
      stream->reset(kTimedOutCode);
      co_return;
    }
    if (!keep_alive) {
      stream->finish();
      co_return;
    }
  }
}

net::awaitable<void> serve_peer_connection(std::weak_ptr<PeerState> state,
                                           p2p::ConnectionHandle connection) {
  net::any_io_executor executor;
  std::shared_ptr<const http::Router> router;
  ServeLimits limits;
  {
    // Held only while admitting: a guest's connection must not keep the
    // studio's endpoint alive.
    std::shared_ptr<PeerState> held = state.lock();
    bool hosting = false;
    if (held && held->hooks.hosts_live_set) hosting = co_await held->hooks.hosts_live_set();
    if (!hosting) {
      connection->close(kNoLiveSetCode, kNoLiveSetReason);
      co_return;
    }
    if (held->hooks.peer_router) router = held->hooks.peer_router();
    executor = held->executor;
    limits = held->serve;
  }
  for (;;) {
    auto stream = co_await connection->accept_stream();
    if (!stream.ok()) co_return;
    auto serve = [stream = std::make_shared<p2p::PeerStream>(std::move(*stream)), router,
                  limits]() mutable {
      return serve_peer_stream(std::move(*stream), router, limits);
    };
    async::spawn_task(executor, std::move(serve), "peer stream");
  }
}

net::awaitable<void> accept_peer_connections(std::weak_ptr<PeerState> state,
                                             p2p::TransportHandle endpoint) {
  for (;;) {
    auto connection = co_await endpoint->accept();
    if (!connection.ok()) co_return;
    std::shared_ptr<PeerState> held = state.lock();
    if (!held) co_return;  // the connection's handle closes it
    auto serve = [state, c = *connection] { return serve_peer_connection(state, c); };
    async::spawn_task(held->executor, std::move(serve), "peer connection");
  }
}

}  // namespace sorvani::peer
