// Feeds arbitrary bytes to the server side of a WebSocket, as a browser's
// frames after the opening handshake, and reads message after message as
// the studio's sessions do until the socket fails or closes. The stream is
// the studio's kind (server role, no permessage-deflate) over an in-memory
// pair instead of a socket. Nothing crashes, and no message is longer
// than the reader's ceiling.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::size_t kMessageCeiling = 64 * 1024;

beast::http::request<beast::http::string_body> opening_handshake() {
  beast::http::request<beast::http::string_body> request{beast::http::verb::get, "/ws?token=t", 11};
  request.set(beast::http::field::host, "127.0.0.1");
  request.set(beast::http::field::connection, "Upgrade");
  request.set(beast::http::field::upgrade, "websocket");
  request.set(beast::http::field::sec_websocket_version, "13");
  request.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::asio::io_context context;
  beast::test::stream browser(context);
  beast::test::stream studio(context);
  browser.connect(studio);
  websocket::stream<beast::test::stream&, false> ws(studio);
  ws.read_message_max(kMessageCeiling);
  beast::error_code ec;
  ws.accept(opening_handshake(), ec);
  check(!ec);
  browser.write_some(boost::asio::buffer(data, size), ec);
  browser.close();
  beast::flat_buffer buffer;
  for (int messages = 0; messages < 64; ++messages) {
    ws.read(buffer, ec);
    if (ec) break;
    const std::string message = beast::buffers_to_string(buffer.data());
    check(message.size() <= kMessageCeiling);
    buffer.consume(buffer.size());
  }
  return 0;
}
