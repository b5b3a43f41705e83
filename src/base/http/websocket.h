#pragma once
// WebSocket upgrade of a GET request and the session's message object.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/message.h"

namespace sorvani::http {

// The server side of one WebSocket. Use it from the coroutine the server
// hands it to (or from coroutines on that coroutine's executor); one
// receive and one send may be pending at the same time.
class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // The next message's payload; none once the socket has closed.
  boost::asio::awaitable<std::optional<std::string>> receive();
  // Sends one text message; false once the socket has closed.
  boost::asio::awaitable<bool> send(std::string text);
  boost::asio::awaitable<void> close();

 private:
  std::shared_ptr<Impl> impl_;
};

using WebSocketSession = std::function<boost::asio::awaitable<void>(WebSocket)>;

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: Base64 of the SHA-1 of the
// key followed by the protocol's fixed GUID.
std::string websocket_accept_key(std::string_view key);

// The refusal of a request that is not a valid opening handshake, checked
// in this order: 405 unless GET; 400 when Connection does not name
// "upgrade", Upgrade is not "websocket", Sec-WebSocket-Version is not "13"
// or Sec-WebSocket-Key is missing; 426 when the connection cannot be taken
// over (not HTTP/1.1). None for a valid handshake.
std::optional<Response> websocket_handshake_refusal(const Request& request);

// The 101 reply to a valid handshake; once it is written the server hands
// the connection to `session`.
Response websocket_accept(const Request& request, WebSocketSession session);

}  // namespace sorvani::http
