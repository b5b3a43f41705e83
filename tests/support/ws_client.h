#pragma once
// A blocking WebSocket client for tests on 127.0.0.1 (Beast, kept in its
// one .cpp file so test programs do not compile the WebSocket stream each).
// Reads give up after ten seconds, so a missing message fails the test
// instead of hanging it; reading answers the server's pings, as a browser
// does.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sorvani::testing {

class WsClient {
 public:
  // Connects and upgrades `target` (path and query); throws when refused.
  // Reads give up after `patience` of silence.
  WsClient(std::uint16_t port, const std::string& target,
           std::chrono::seconds patience = std::chrono::seconds(10));
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // The next text frame; none when the socket closed or the wait ran out.
  std::optional<std::string> read();
  // Waits for the server to close the socket: true when it did (a close
  // frame or the end of the stream), false when a message came first or the
  // wait ran out.
  bool read_closed();
  void send(const std::string& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvani::testing
