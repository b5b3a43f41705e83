#include "support/ws_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace sorvani::testing {

struct WsClient::Impl {
  boost::asio::io_context io;
  // Without permessage-deflate, as the studio's side: half the compile.
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket, false> ws{io};
};

WsClient::WsClient(std::uint16_t port, const std::string& target, std::chrono::seconds patience)
    : impl_(std::make_unique<Impl>()) {
  boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
  impl_->ws.next_layer().connect(at);
  timeval limit{static_cast<time_t>(patience.count()), 0};
  ::setsockopt(impl_->ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit,
               sizeof limit);
  impl_->ws.handshake("127.0.0.1", target);
}

WsClient::~WsClient() {
  boost::beast::error_code ignored;
  impl_->ws.close(boost::beast::websocket::close_code::normal, ignored);
}

std::optional<std::string> WsClient::read() {
  boost::beast::flat_buffer buffer;
  boost::beast::error_code ec;
  impl_->ws.read(buffer, ec);
  if (ec) return std::nullopt;
  return boost::beast::buffers_to_string(buffer.data());
}

bool WsClient::read_closed() {
  boost::beast::flat_buffer buffer;
  boost::beast::error_code ec;
  impl_->ws.read(buffer, ec);
  return ec == boost::beast::websocket::error::closed || ec == boost::asio::error::eof ||
         ec == boost::asio::error::connection_reset;
}

void WsClient::send(const std::string& text) {
  boost::beast::error_code ignored;
  impl_->ws.write(boost::asio::buffer(text), ignored);
}

}  // namespace sorvani::testing
