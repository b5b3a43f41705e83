// A WebSocket session's messages on the upgraded connection.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "base/http/websocket_internal.h"

namespace sorvani::http {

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

}  // namespace sorvani::http
