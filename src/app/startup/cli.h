#pragma once
// The studio daemon's command line: its command tree, the typed record a
// parsed command line is read into, and the run of the subcommand it names,
// all from one table of subcommands (cli.cpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/cli/command.h"
#include "base/cli/parse.h"
#include "base/error/error.h"

namespace sorvani::app {

namespace command {

struct Studio {
  std::optional<std::filesystem::path> home;
  std::uint16_t port = 7749;
  bool no_browser = false;
};

struct Serve {
  std::string addr;
  std::optional<std::filesystem::path> watch;
  std::filesystem::path workspace;
  std::string ollama;
  std::string model;
  std::optional<std::string> token;
  std::string fl_addr;
  std::vector<std::filesystem::path> clap_dir;
};

struct Check {
  std::filesystem::path file;
  double backend_resolution = 0.001;
};

struct Observe {
  std::filesystem::path render;
};

struct Arrange {
  std::filesystem::path project;
  bool dry_run = false;
};

struct Tags {
  std::filesystem::path project;
  std::optional<std::string> resolve;
};

struct Touchpad {
  std::optional<std::uint64_t> watch;  // seconds
};

struct Analyse {
  std::vector<std::filesystem::path> files;
  bool json = false;
};

struct Hits {
  std::filesystem::path file;
  double from = 0.0;
  std::optional<double> to;
};

struct Plan {
  std::filesystem::path project;
  std::filesystem::path file;
  std::optional<std::filesystem::path> out;
  bool check = false;
};

}  // namespace command

// In the order of the subcommands in the help listing.
using CliCommand = std::variant<command::Studio, command::Serve, command::Check, command::Observe,
                                command::Arrange, command::Tags, command::Touchpad,
                                command::Analyse, command::Hits, command::Plan>;

struct Cli {
  std::optional<CliCommand> cmd;  // absent: no subcommand was named (run the studio)
};

// The subcommand's name as typed on the command line ("studio", "serve", ...).
std::string_view command_name(const CliCommand& command);

// The command tree: the top command with its ten subcommands.
cli::Command studio_cli_command();

// The record of the subcommand `name`, read from its matched values; none
// when the command tree has no subcommand of that name.
std::optional<CliCommand> read_command(std::string_view name, cli::FieldReader& in);

// Drops every argument that begins with "-psn_" (what a macOS launcher adds),
// parses the rest and reads the record; help, version and refusals come back
// as the exit to perform. `args` starts with the program path.
std::variant<Cli, cli::Exit> read_cli(std::span<const std::string> args);

// read_cli over the process's arguments; prints and ends the process on
// help, version (status 0) and refusals (status 2).
Cli parse_cli(int argc, char** argv);

// Runs the subcommand the command line names (an absent one is the studio
// with its defaults). One that writes a project is refused first while a
// running studio holds that project.
boost::asio::awaitable<Status> run_command(Cli cli, boost::asio::any_io_executor workers);

}  // namespace sorvani::app
