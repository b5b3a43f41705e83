#pragma once
// The daemon's outermost layer: the process entry that builds the one
// runtime, the main body that installs logging, parses the command line and
// runs exactly one subcommand, and the failed-studio report.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "app/startup/cli.h"
#include "base/error/error.h"

namespace sorvani::app {

// Exit statuses of the process.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitInternalFault = 101;

// Builds the runtime, runs main_body on the calling thread until it ends,
// shuts the runtime down and turns the outcome into the exit status
// (writing "Error: " and the report on standard error for a failure).
int daemon_main(int argc, char** argv);

// Logging, the command line (help, version and refusals end the process
// inside the parser), then the one subcommand.
// `workers` is the runtime's worker executor, where servers and tasks run.
boost::asio::awaitable<Status> main_body(int argc, char** argv,
                                         boost::asio::any_io_executor workers);

// Where a desktop would show a message box: the text on the standard error
// the process was started with, and in the log when the log has taken the
// standard streams over.
void fatal_error_box(std::string_view text);

}  // namespace sorvani::app
