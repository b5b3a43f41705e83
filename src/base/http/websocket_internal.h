#pragma once
// The Beast insides of the WebSocket handle. Included only by this folder's
// .cpp files.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/http/websocket.h"

namespace sorvani::http {

struct WebSocket::Impl {
  explicit Impl(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)) {}

  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
  boost::beast::flat_buffer buffer;
};

}  // namespace sorvani::http
