#include "app/startup/daemon.h"


#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <variant>

#include "app/commands/analyse.h"
#include "app/commands/arrange.h"
#include "app/commands/hits.h"
#include "app/commands/observe.h"
#include "app/commands/plan.h"
#include "app/commands/tags.h"
#include "app/commands/touchpad.h"
#include "app/commands/check.h"
#include "app/startup/console.h"
#include "app/startup/held_project.h"
#include "base/model_client/http_client.h"
#include "app/startup/serve.h"
#include "app/startup/studio.h"
#include "base/async/memory.h"
#include "base/async/runtime.h"
#include "base/log/log.h"
#include "integrations/touchpad/reader.h"
#include "studio/home/home.h"
#include "studio/home/token.h"

namespace sorvani::app {

namespace {

// The failed studio run: the stop line, the message box, then the error
// goes on to the process entry, which writes its report.
Status report_failed_studio(Error error) {
  print_err("\n  Sorvani Studio stopped: " + error.one_line() + "\n");
  fatal_error_box("Sorvani Studio stopped: " + error.one_line());
  return error;
}

boost::asio::awaitable<Status> run_studio(command::Studio studio,
                                          boost::asio::any_io_executor workers) {
  auto token = home::make_pairing_token();
  if (!token) co_return report_failed_studio(std::move(token).error());
  StudioOptions options;
  options.token = std::move(token).value();
  options.home = studio.home;
  options.port = studio.port;
  options.launch_browser = !studio.no_browser;
  options.rotate_log = true;
  Status status = co_await start_studio(std::move(options), workers);
  if (!status) co_return report_failed_studio(std::move(status).error());
  co_return status;
}

}  // namespace

void fatal_error_box(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  // Whoever started the studio sees it where they started it, even once
  // the log has taken the standard streams; the log keeps it too.
  log::write_to_console(line);
  if (log::streams_in_log()) print_err(line);
}

Error command_not_available(std::string_view command) {
  return Error("the " + std::string(command) + " command is not available in this build yet");
}

boost::asio::awaitable<Status> run_command(Cli cli, boost::asio::any_io_executor workers) {
  if (!cli.cmd) {
    // Named first: g++ 12 mishandles a braced temporary inside co_await.
    command::Studio defaults;
    co_return co_await run_studio(std::move(defaults), workers);
  }
  CliCommand cmd = std::move(*cli.cmd);
  if (auto* studio = std::get_if<command::Studio>(&cmd)) {
    co_return co_await run_studio(std::move(*studio), workers);
  }
  if (auto* serve = std::get_if<command::Serve>(&cmd)) {
    co_return co_await run_serve(std::move(*serve), workers);
  }
  if (auto* analyse = std::get_if<command::Analyse>(&cmd)) {
    co_return run_analyse_command(analyse->files, analyse->json);
  }
  if (auto* arrange = std::get_if<command::Arrange>(&cmd)) {
    // A dry run writes nothing, so it may look at a project the studio has
    // open.
    if (!arrange->dry_run) {
      Status free = refuse_while_studio_holds(home::choose_studio_home(std::nullopt),
                                              arrange->project, "arrange");
      if (!free) co_return free;
    }
    co_return run_arrange_command(arrange->project, arrange->dry_run);
  }
  if (auto* tags_command = std::get_if<command::Tags>(&cmd)) {
    Status free = refuse_while_studio_holds(home::choose_studio_home(std::nullopt),
                                            tags_command->project, "tags");
    if (!free) co_return free;
    co_return run_tags_command(tags_command->project, tags_command->resolve,
                               tags::build_options_from_process());
  }
  if (auto* plan_command = std::get_if<command::Plan>(&cmd)) {
    // A check writes nothing, so it may look at a project the studio has
    // open.
    if (!plan_command->check) {
      Status free = refuse_while_studio_holds(home::choose_studio_home(std::nullopt),
                                              plan_command->project, "plan");
      if (!free) co_return free;
    }
    co_return run_plan_command(plan_command->project, plan_command->file, plan_command->out,
                               plan_command->check);
  }
  if (auto* hits = std::get_if<command::Hits>(&cmd)) {
    co_return run_hits_command(hits->file, hits->from, hits->to);
  }
  if (auto* touchpad_command = std::get_if<command::Touchpad>(&cmd)) {
    touchpad::TouchpadReader reader(touchpad::make_touchpad_provider());
    co_return co_await run_touchpad_command(touchpad_command->watch, reader);
  }
  if (auto* observe = std::get_if<command::Observe>(&cmd)) {
    run_observe_command(observe->render);
    co_return ok_status();
  }
  if (auto* check = std::get_if<command::Check>(&cmd)) {
    Result<bool> accepted = run_check_command(check->file, check->backend_resolution);
    if (!accepted) co_return std::move(accepted).error();
    // A refused program ends the process at once with status 1, printing
    // nothing more: the findings are the whole answer.
    if (!*accepted) end_process(kExitError);
    co_return ok_status();
  }
  co_return command_not_available(command_name(cmd));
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
