#include "base/p2p/address.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address.hpp>

namespace sorvani::p2p {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  boost::system::error_code ec;
  SocketAddress out;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    auto port = parse_port(text.substr(close + 2));
    auto ip = boost::asio::ip::make_address_v6(std::string(text.substr(1, close - 1)), ec);
    if (ec || !port) return std::nullopt;
    out.v6 = true;
    out.bytes = ip.to_bytes();
    out.port = *port;
    return out;
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  auto ip = boost::asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  if (ec || !port) return std::nullopt;
  auto b = ip.to_bytes();
  std::copy(b.begin(), b.end(), out.bytes.begin());
  out.port = *port;
  return out;
}

std::string SocketAddress::text() const {
  if (!v6) {
    boost::asio::ip::address_v4::bytes_type b;
    std::copy_n(bytes.begin(), 4, b.begin());
    return boost::asio::ip::address_v4(b).to_string() + ":" + std::to_string(port);
  }
  return "[" + boost::asio::ip::address_v6(bytes).to_string() + "]:" + std::to_string(port);
}

}  // namespace sorvani::p2p
