// The opening handshake of a WebSocket: the checks of the request and the
// 101 reply.

#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>

#include "base/http/websocket.h"

namespace sorvani::http {
namespace {

constexpr std::string_view kWebSocketGuid =
    "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = std::min<std::size_t>(3, size - i);
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (n > 2) group |= data[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[group & 63] : '=');
  }
  return out;
}

bool contains_token_ignore_case(std::string_view list, std::string_view token) {
  if (token.size() > list.size()) return false;
  for (std::size_t i = 0; i + token.size() <= list.size(); ++i) {
    if (equals_ignore_case(list.substr(i, token.size()), token)) return true;
  }
  return false;
}


}  // namespace

std::string websocket_accept_key(std::string_view key) {
  const std::string input = std::string(key) + std::string(kWebSocketGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
       digest);
  return base64(digest, sizeof digest);
}

std::optional<Response> websocket_handshake_refusal(const Request& request) {
  if (request.method != Method::Get) {
    return text_reply(405, "WebSocket handshake: the request method must be `GET`");
  }
  const auto connection = request.headers.get("Connection");
  if (!connection || !contains_token_ignore_case(*connection, "upgrade")) {
    return text_reply(400, "WebSocket handshake: the `Connection` header does not name `upgrade`");
  }
  const auto upgrade = request.headers.get("Upgrade");
  if (!upgrade || !equals_ignore_case(*upgrade, "websocket")) {
    return text_reply(400, "WebSocket handshake: the `Upgrade` header is not `websocket`");
  }
  const auto version = request.headers.get("Sec-WebSocket-Version");
  if (!version || *version != "13") {
    return text_reply(400, "WebSocket handshake: the `Sec-WebSocket-Version` header is not `13`");
  }
  if (!request.headers.contains("Sec-WebSocket-Key")) {
    return text_reply(400, "WebSocket handshake: the `Sec-WebSocket-Key` header is missing");
  }
  if (request.version != 11) {
    return text_reply(426, "WebSocket handshake: this connection cannot be upgraded");
  }
  return std::nullopt;
}

Response websocket_accept(const Request& request, WebSocketSession session) {
  Response r;
  r.status = 101;
  r.headers.set("Connection", "upgrade");
  r.headers.set("Upgrade", "websocket");
  r.headers.set("Sec-WebSocket-Accept",
                websocket_accept_key(
                    request.headers.get("Sec-WebSocket-Key").value_or("")));
  r.websocket = std::move(session);
  return r;
}

}  // namespace sorvani::http
