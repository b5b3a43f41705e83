#pragma once
// `sorvani serve`: the kernel alone on one address behind a pairing token,
// with the workspace's example programs, the FL Studio link listener, an
// optional render-folder watcher and the banner that shows the token.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup/cli.h"
#include "base/error/error.h"

namespace sorvani::app {

// An IP address and port: "127.0.0.1:7749" or "[::1]:7749". Host names are
// not resolved.
struct SocketAddress {
  std::string ip;  // without brackets
  std::uint16_t port = 0;
  bool v6 = false;
};

// Refused with "invalid socket address syntax".
Result<SocketAddress> parse_socket_address(std::string_view text);
// The standard text form: "127.0.0.1:7749", "[::1]:7749".
std::string to_string(const SocketAddress& address);

// Only a loopback address is taken for the FL link: the script that dials
// it is not asked for a token, so it must be a program of this machine.
Status check_fl_address(const SocketAddress& address);

// The refusal when the serve address is taken, naming the next port.
std::string address_in_use_message(std::uint16_t port);

struct ServeBanner {
  std::string addr;
  std::string token;
  std::filesystem::path workspace;
  std::optional<std::size_t> restored_executed;  // none: fresh runtime
  std::size_t restored_nodes = 0;
  std::optional<std::filesystem::path> watch;
  std::string fl_addr;
  std::string ollama;
  std::string model;
  bool ollama_reachable = false;
};

std::string serve_banner(const ServeBanner& banner);

// Runs until the server fails; `workers` is the runtime's worker executor.
boost::asio::awaitable<Status> run_serve(command::Serve serve,
                                         boost::asio::any_io_executor workers);

}  // namespace sorvani::app
