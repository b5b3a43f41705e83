/*
 * Finds the machine's tailnet address by running the tailscale program and reading what it prints,
 * and tells whether an address lies in the tailnet or loopback ranges. Candidate programs are
 * tried in order until one yields an address. An IPv4 address fills the first four of IpAddress's
 * bytes, and v6 says how to read them, so the two must be set together.
 */
#include "lunvik/live_session/tailnet.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/process/process.h"
#include "base/text/text.h"

namespace sorvani::live_session {
namespace {

std::optional<IpAddress> parse_ipv4(const std::string& text) {
  IpAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) != 1) return std::nullopt;
  return address;
}

std::optional<IpAddress> parse_ipv6(const std::string& text) {
  IpAddress address;
  address.v6 = true;
  if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) != 1) return std::nullopt;
  return address;
}

// The lines of a program's output, each without its "\r" and trimmed.
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  for (;;) {
    // Text after the last newline counts as a line too, so empty output gives one empty line.
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(text::trim(line));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  const std::string whole(text);
  // inet_pton stops at nothing: a NUL inside would cut the text short.
  if (whole.find('\0') != std::string::npos) return std::nullopt;
  if (auto v4 = parse_ipv4(whole)) return v4;
  return parse_ipv6(whole);
}

std::vector<std::string> tailscale_programs() {
  return {"tailscale", "C:/Program Files/Tailscale/tailscale.exe",
          "/Applications/Tailscale.app/Contents/MacOS/Tailscale"};
}

bool is_tailnet_or_loopback(const IpAddress& address) {
  const auto& b = address.bytes;
  if (!address.v6) return (b[0] == 100 && (b[1] & 0xC0) == 0x40) || b[0] == 127;
  static constexpr std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(b.data(), loopback, 16) == 0) return true;
  // The prefix fd7a:115c:a1e0::/48. An IPv4 address mapped into IPv6 matches neither this nor the
  // loopback bytes.
  return b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 && b[3] == 0x5c && b[4] == 0xa1 &&
         b[5] == 0xe0;
}

std::optional<IpAddress> tailnet_address_in_output(std::string_view output) {
  // The lines are views into this string, so it must stay alive through the loop.
  const std::string decoded = text::lossy_utf8(output);
  for (std::string_view line : output_lines(decoded)) {
    std::optional<IpAddress> address = parse_ip_address(line);
    // Blank lines and lines of words do not parse and are passed over.
    if (!address) continue;
    if (is_tailnet_or_loopback(*address)) return address;
    return std::nullopt;  // the first address decides
  }
  return std::nullopt;
}

std::optional<IpAddress> find_tailnet_address(const std::vector<std::string>& programs,
                                              std::chrono::milliseconds limit) {
  for (const std::string& program : programs) {
    process::RunOptions options;
    // Each program gets the full limit, so several that hang add up their waits.
    options.time_limit = limit;
    options.error_limit = 4096;
    Result<process::RunResult> ran = process::run({program, "ip", "-4"}, options);
    if (!ran) continue;
    // A program killed at its limit printed what it printed; it is not
    // trusted to have finished a line.
    if (ran->timed_out) continue;
    if (auto address = tailnet_address_in_output(ran->out)) return address;
  }
  return std::nullopt;
}

}  // namespace sorvani::live_session
