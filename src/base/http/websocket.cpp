// The server side of a WebSocket: the hand-over of an upgraded connection
// and the session's messages on it. Beast's WebSocket stream is a large
// template; this is the one file that instantiates it, so it is compiled
// once, and without permessage-deflate: the studio's messages are small
// and local, and the compression's code doubled this file's compile time
// (a browser that offers the extension is answered without it).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/http/server_internal.h"
#include "base/http/websocket.h"

namespace sorvani::http {

struct WebSocket::Impl {
  explicit Impl(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)) {}

  boost::beast::websocket::stream<boost::asio::ip::tcp::socket, false> ws;
  boost::beast::flat_buffer buffer;
};

boost::asio::awaitable<std::optional<std::string>> WebSocket::receive() {
  auto [ec, n] = co_await impl_->ws.async_read(
      impl_->buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return std::nullopt;
  std::string message = boost::beast::buffers_to_string(impl_->buffer.data());
  impl_->buffer.consume(impl_->buffer.size());
  co_return message;
}

boost::asio::awaitable<bool> WebSocket::send(std::string text) {
  impl_->ws.text(true);
  auto [ec, n] = co_await impl_->ws.async_write(
      boost::asio::buffer(text),
      boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

boost::asio::awaitable<void> WebSocket::close() {
  if (!impl_->ws.is_open()) co_return;
  co_await impl_->ws.async_close(
      boost::beast::websocket::close_code::normal,
      boost::asio::as_tuple(boost::asio::use_awaitable));
}

namespace detail {

net::awaitable<void> take_over(Connection& c, BeastRequest request, Response res) {
  // From here the WebSocket keeps its own time: the handshake within the
  // head limit, then pings when idle and a close when they go unanswered.
  stop_watchdog(c);
  auto socket = std::make_shared<WebSocket::Impl>(std::move(c.socket));
  c.close_now = [socket] {
    beast::error_code ignored;
    beast::get_lowest_layer(socket->ws).close(ignored);
  };
  c.busy = false;
  if (c.stopping) c.close_now();
  beast::websocket::stream_base::timeout limits;
  limits.handshake_timeout = c.options.head_timeout;
  limits.idle_timeout = c.options.websocket_idle_timeout;
  limits.keep_alive_pings = true;
  socket->ws.set_option(limits);
  socket->ws.set_option(beast::websocket::stream_base::decorator(
      [headers = res.headers](beast::websocket::response_type& out) {
        for (const auto& h : headers.fields()) {
          if (equals_ignore_case(h.name, "Connection") || equals_ignore_case(h.name, "Upgrade") ||
              equals_ignore_case(h.name, "Sec-WebSocket-Accept")) {
            continue;
          }
          out.insert(h.name, h.value);
        }
      }));
  if (auto [ec] = co_await socket->ws.async_accept(request, kTuple); ec) co_return;
  try {
    co_await res.websocket(WebSocket(socket));
  } catch (...) {
    // The session failed; the socket is closed below all the same.
  }
  co_await WebSocket(socket).close();
}

}  // namespace detail
}  // namespace sorvani::http
