/*
 * Turns Beast's asynchronous WebSocket operations into calls that block for a bounded time. The
 * handshake, the reads and the closing handshake are each started on a private io_context, which
 * the calling thread runs until the operation ends or its deadline passes. A wait that runs out
 * closes the socket and sets a flag that stays set: later reads then return at once, and the
 * destructor skips the closing handshake.
 */
#include "support/ws_client.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/system_error.hpp>

namespace sorvani::testing {

namespace {

using Clock = std::chrono::steady_clock;
using boost::beast::error_code;

// One frame read, or why none was.
struct Frame {
  // Set only when `error` is clear; `ran_out` tells a time-out from a socket that closed.
  std::optional<std::string> text;
  error_code error;
  bool ran_out = false;
};

std::string within(std::chrono::seconds patience) {
  return " within " + std::to_string(patience.count()) + " s";
}

}  // namespace

struct WsClient::Impl {
  // Declared before `ws`, which is built on it and must be destroyed first.
  boost::asio::io_context io;
  // Without permessage-deflate, as the studio's side: half the compile.
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket, false> ws{io};
  std::chrono::seconds patience;
  bool ran_out = false;

  // Runs the operation `start` begins until it ends or `deadline` passes;
  // then the socket is closed, which ends it. Asio's blocking reads cannot
  // be bounded: after the socket's receive time-out they wait again.
  template <class Start>
  error_code run_until(Clock::time_point deadline, Start start) {
    // Empty until the handler has run; a bare error_code could not tell that from success.
    std::optional<error_code> ended;
    // Takes further arguments because a read also passes its byte count. It writes to a local, so
    // this function must not return while the operation is pending.
    start([&ended](error_code ec, auto&&...) { ended = ec; });
    // A context that ran out of work is stopped and would run nothing more without this.
    io.restart();
    // One operation may take several handlers, hence the loop; 0 means the deadline passed or no
    // work is left.
    while (!ended && io.run_one_until(deadline) > 0) {
    }
    if (!ended) {
      ran_out = true;
      error_code ignored;
      ws.next_layer().close(ignored);
      io.restart();
      // Closing makes the pending operation end with an error. Its handler must still run here, as
      // it refers to `ended` and the operation to the caller's buffer.
      while (!ended && io.run_one() > 0) {
      }
    }
    return ended.value_or(boost::asio::error::timed_out);
  }

  Frame read_frame(Clock::time_point deadline) {
    // A wait that ran out closed the socket: nothing more can come.
    if (ran_out) return Frame{std::nullopt, boost::asio::error::timed_out, true};
    boost::beast::flat_buffer buffer;
    Frame frame;
    frame.error = run_until(deadline, [&](auto handler) { ws.async_read(buffer, handler); });
    frame.ran_out = ran_out;
    if (!frame.error) frame.text = boost::beast::buffers_to_string(buffer.data());
    return frame;
  }
};

WsClient::WsClient(std::uint16_t port, const std::string& target, std::chrono::seconds patience)
    : impl_(std::make_unique<Impl>()) {
  impl_->patience = patience;
  boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
  // This overload throws by itself when the connection is refused; the upgrade's error is thrown
  // below.
  impl_->ws.next_layer().connect(at);
  const error_code upgraded = impl_->run_until(Clock::now() + patience, [&](auto handler) {
    impl_->ws.async_handshake("127.0.0.1", target, handler);
  });
  if (upgraded) throw boost::system::system_error(upgraded, "websocket upgrade of " + target);
}

WsClient::~WsClient() {
  if (impl_->ran_out || !impl_->ws.is_open()) return;
  impl_->run_until(Clock::now() + impl_->patience, [&](auto handler) {
    impl_->ws.async_close(boost::beast::websocket::close_code::normal, handler);
  });
}

std::optional<std::string> WsClient::read() {
  Frame frame = impl_->read_frame(Clock::now() + impl_->patience);
  // A closed socket gives no text and no failure; only a time-out fails the test.
  if (frame.ran_out) ADD_FAILURE() << "no message from the server" << within(impl_->patience);
  return frame.text;
}

std::optional<std::string> WsClient::read_until(
    std::string_view what, const std::function<bool(const std::string&)>& wanted) {
  // One deadline for the whole loop: with 60 s, skipping messages for 50 s leaves 10 s.
  const Clock::time_point deadline = Clock::now() + impl_->patience;
  std::string skipped;
  for (;;) {
    Frame frame = impl_->read_frame(deadline);
    if (!frame.text) {
      ADD_FAILURE() << (frame.ran_out ? "no " + std::string(what) + within(impl_->patience)
                                      : "the socket closed while waiting for " + std::string(what))
                    << (skipped.empty() ? std::string() : "; the last message skipped: " + skipped);
      return std::nullopt;
    }
    if (wanted(*frame.text)) return frame.text;
    skipped = std::move(*frame.text);
  }
}

std::optional<std::string> WsClient::read_type(std::string_view type) {
  // Matches only when "type" is the first key and no space follows the colon. The closing quote
  // keeps "run" from accepting "running".
  const std::string start = "{\"type\":\"" + std::string(type) + "\"";
  return read_until("message of type \"" + std::string(type) + "\"",
                    [&start](const std::string& message) { return message.starts_with(start); });
}

bool WsClient::read_closed() {
  const Frame frame = impl_->read_frame(Clock::now() + impl_->patience);
  const error_code ec = frame.error;
  // A message leaves `error` clear, so it gives false.
  return !frame.ran_out &&
         (ec == boost::beast::websocket::error::closed || ec == boost::asio::error::eof ||
          ec == boost::asio::error::connection_reset);
}

void WsClient::send(const std::string& text) {
  // A write error is dropped: sending on a closed socket neither throws nor fails the test.
  boost::beast::error_code ignored;
  impl_->ws.write(boost::asio::buffer(text), ignored);
}

}  // namespace sorvani::testing
