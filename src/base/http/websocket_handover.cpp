// Hands an upgraded connection to its WebSocket session.

#include <boost/beast/websocket/stream.hpp>

#include "base/http/server_internal.h"
#include "base/http/websocket_internal.h"

namespace sorvani::http::detail {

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

}  // namespace sorvani::http::detail
