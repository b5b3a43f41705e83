#pragma once
// Socket addresses as text: "ip:port" for IPv4, "[ip]:port" for IPv6.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvani::p2p {

struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  std::uint16_t port = 0;

  // The standard form: "127.0.0.1:7790", "[fd7a:115c:a1e0::5]:7790".
  std::string text() const;
};

// An IPv4 address and a port joined by ":", or an IPv6 address in square
// brackets, ":" and a port. A bare address (no port) is none.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace sorvani::p2p
