#pragma once
// The Beast and Asio insides of the event-stream and WebSocket handles.
// Included only by this folder's .cpp files.

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "base/http/sse.h"
#include "base/http/websocket.h"

namespace sorvani::http {

struct SseSender::Impl {
  using Channel = boost::asio::experimental::concurrent_channel<void(
      boost::system::error_code, std::string)>;

  explicit Impl(boost::asio::any_io_executor ex) : channel(ex, kCapacity) {}

  static constexpr std::size_t kCapacity = 16;
  // Formatted events and keep-alive comments; an error code ends the stream.
  Channel channel;
};

struct WebSocket::Impl {
  explicit Impl(boost::beast::tcp_stream stream) : ws(std::move(stream)) {}

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
  boost::beast::flat_buffer buffer;
};

}  // namespace sorvani::http
