#pragma once
// The studio run: the default subcommand. Prepares the home, hands over to
// a studio already serving it, rotates the log, opens the last project,
// builds the kernel and app state, binds the loopback port, writes the
// instance record, prints the banner, opens the browser and serves the
// kernel and app routes until the studio is quit.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/cli.h"
#include "assist/assistant.h"
#include "server/state/app_state.h"
#include "base/error/error.h"

namespace sorvani::app {

inline constexpr std::uint16_t kDefaultStudioPort = 7749;

struct StudioOptions {
  std::string token;
  std::optional<std::filesystem::path> home;
  std::uint16_t port = kDefaultStudioPort;
  bool launch_browser = true;
  bool rotate_log = true;
};

// Returns at once with success after a hand-over, or with the error when
// the start fails; a quit from the page ends the process itself, with
// status 0, without waiting for blocking work still running.
// `workers` is the runtime's worker executor, where the server and the
// studio's tasks run.
boost::asio::awaitable<Status> start_studio(StudioOptions options,
                                            boost::asio::any_io_executor workers);

// The studio subcommand: a fresh pairing token and the options of the
// command line, then start_studio; a failed start is reported on standard
// error and in the message box before its error is returned.
boost::asio::awaitable<Status> run_studio(command::Studio studio,
                                          boost::asio::any_io_executor workers);

// "  paired      <address>": the address with its token, for a terminal.
std::string paired_address_line(std::string_view address);

// "  Sorvani Studio is already running on port <port>; opening it."
std::string handover_line(std::uint16_t port);

struct StudioBanner {
  std::uint16_t port = 0;
  std::filesystem::path home;
  std::string project;  // empty: none
  std::size_t restored_nodes = 0;
  std::vector<assist::ProviderInfo> providers;
};

// The banner's lines, each ending in a line feed.
std::string studio_banner(const StudioBanner& banner);

}  // namespace sorvani::app
