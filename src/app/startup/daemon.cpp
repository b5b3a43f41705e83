#include "app/startup/daemon.h"


#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "app/startup/console.h"
#include "base/model_client/http_client.h"
#include "base/async/memory.h"
#include "base/async/runtime.h"
#include "base/log/log.h"

namespace sorvani::app {

void fatal_error_box(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  // Whoever started the studio sees it where they started it, even once
  // the log has taken the standard streams; the log keeps it too.
  log::write_to_console(line);
  if (log::streams_in_log()) print_err(line);
}

boost::asio::awaitable<Status> main_body(int argc, char** argv,
                                         boost::asio::any_io_executor workers) {
  log::Output output;
  output.to_stdout = true;
  output.colour = log::colour_from_environment();
  (void)log::install(log::filter_from_environment(), output);  // fails only for a file
  Cli cli = parse_cli(argc, argv);
  co_return co_await run_command(std::move(cli), workers);
}

int daemon_main(int argc, char** argv) {
  // A standard stream nobody reads must not end the process: writes to it
  // fail quietly instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread allocates: the arenas are made as threads first need one.
  async::tune_allocator();
  model_client::prepare_http_client();
  auto runtime = async::Runtime::build();
  if (!runtime) {
    print_err(runtime.error().one_line() + "\n");
    return kExitInternalFault;
  }
  Status outcome = (*runtime)->block_on(
      [argc, argv, workers = (*runtime)->executor()] { return main_body(argc, argv, workers); });
  (*runtime)->shutdown();
  if (!outcome) {
    print_err(error_report_line(outcome.error()));
    return kExitError;
  }
  return kExitSuccess;
}

}  // namespace sorvani::app
