#pragma once
// This machine's tailnet address, from the Tailscale program when one is
// installed, and the rule for the only addresses a master listens on.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvani::live_session {

// An IP address without a port: IPv4 in the first four bytes.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  // The standard form: "100.64.0.1", "fd7a:115c:a1e0::5".
  std::string text() const;
};

// The whole text as an IPv4 address in dotted-decimal form, else as an
// IPv6 address; none otherwise (a prefix length or a port included).
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The port of a master on a tailnet when the address names none.
inline constexpr std::uint16_t kTailnetPort = 7790;
// How long one Tailscale program may run before it is killed.
inline constexpr std::chrono::milliseconds kTailscaleTimeLimit = std::chrono::seconds(5);

// The Tailscale programs tried in order: by name on the PATH, then the
// Windows and the macOS install.
std::vector<std::string> tailscale_programs();

// 100.64.0.0/10, 127.0.0.0/8, ::1 and fd7a:115c:a1e0::/48.
bool is_tailnet_or_loopback(const IpAddress& address);

// The address one program's output gives: the first line that reads as a
// whole as an IPv4 (else IPv6) address decides; none when that one is no
// tailnet or loopback address, or no line reads as one.
std::optional<IpAddress> tailnet_address_in_output(std::string_view output);

// Runs each program with "ip -4" (argument list, standard input closed,
// killed after `limit`) until one gives an address. Never fails: a program
// that is missing, cannot start, hangs or prints nothing usable gives none.
// Blocks: run it on the blocking pool.
std::optional<IpAddress> find_tailnet_address(
    const std::vector<std::string>& programs = tailscale_programs(),
    std::chrono::milliseconds limit = kTailscaleTimeLimit);

}  // namespace sorvani::live_session
