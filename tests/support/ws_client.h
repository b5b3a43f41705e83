#pragma once
// A WebSocket client for tests on 127.0.0.1 (Beast, kept in its one .cpp
// file so test programs do not compile the WebSocket stream each). Every
// wait has a bound, so a message that never comes fails the test with what
// it waited for instead of hanging it; reading answers the server's pings,
// as a browser does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sorvani::testing {

class WsClient {
 public:
  // Generous, since the machine may be loaded: a safety net against a lost
  // message, not a timing check.
  static constexpr std::chrono::seconds kPatience{60};

  // Connects and upgrades `target` (path and query); throws when refused or
  // when the upgrade takes longer than `patience`.
  WsClient(std::uint16_t port, const std::string& target,
           std::chrono::seconds patience = kPatience);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // The next text frame; none when the socket closed, or when none came
  // within the patience (then the test fails, saying so). The socket is
  // closed once a wait has run out.
  std::optional<std::string> read();
  // The first message `wanted` accepts, skipping the others, all within one
  // patience; none when the socket closed or the patience ran out first,
  // and the test fails naming `what` and the last message skipped.
  std::optional<std::string> read_until(std::string_view what,
                                        const std::function<bool(const std::string&)>& wanted);
  // The first message of the status channel's `type` ({"type":"<type>",...}).
  std::optional<std::string> read_type(std::string_view type);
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
