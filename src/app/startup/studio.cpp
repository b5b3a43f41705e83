#include "app/startup/studio.h"

#include <fmt/format.h>

#include <csignal>
#include <system_error>
#include <thread>

#include <boost/asio/signal_set.hpp>

#include "app/startup/console.h"
#include "app/startup/daemon.h"
#include "app/startup/instance.h"
#include "app/startup/project.h"
#include "app/startup/services/assistant_keys.h"
#include "app/startup/services/clap_folders.h"
#include "app/startup/serving.h"
#include "base/text/text.h"
#include "server/state/executor.h"
#include "server/state/tasks.h"
#include "server/state/project_open.h"
#include "base/async/task.h"
#include "base/discovery/discovery.h"
#include "base/fs/beneath.h"
#include "base/fs/fs.h"
#include "base/log/log.h"
#include "daw/project/session_store.h"
#include "lunvik/midi/midi_out.h"
#include "graph/graph_state.h"
#include "graph/runtime_store.h"
#include "integrations/clap_host/clap_host_state.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "app/modules/leftovers.h"
#include "app/modules/modules.h"
#include "studio/home/browser.h"
#include "studio/home/home.h"
#include "studio/home/project_hold.h"
#include "studio/home/token.h"
#include "studio/seed/seed.h"

namespace sorvani::app {

namespace {

namespace asio = boost::asio;

// Opens `name` when it is not empty; a failure is one line on standard
// error and the studio goes on with no project open.
std::optional<project::Project> open_project(const std::filesystem::path& home, const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto project = load_project(home::projects_dir(home) / name);
  if (!project) {
    print_err("  could not open project " + name + ": " + project.error().message + "\n");
    return std::nullopt;
  }
  return std::move(project).value();
}

Result<std::shared_ptr<kernel::KernelState>> build_studio_kernel(
    const std::string& token, const std::filesystem::path& home,
    std::shared_ptr<graph::RuntimeStore> runtime) {
  kernel::KernelOptions options;
  options.token = token;
  options.root = home;
  options.event_capacity = kernel::kStudioEventCapacity;
  options.subsystems.add(std::make_shared<clap_host::ClapHostState>(
      clap_host::clap_host_state(services::clap_search_folders())));
  options.subsystems.add(graph::graph_state_of(std::move(runtime)));
  return modules::make_kernel_state(std::move(options));
}

// Opens the paired address in the browser. When no browser opens it (not
// wanted, or the desktop could not), the person at the terminal still needs
// it to pair: it goes there, and only there (never into the log), and only
// when that is a terminal, since it carries the token.
void open_paired_address(std::uint16_t port, const std::string& token, bool launch_browser) {
  std::string address = home::studio_url(port, token);
  auto offer = [address] {
    if (log::console_is_terminal()) log::write_to_console(paired_address_line(address));
  };
  if (launch_browser) {
    home::open_in_browser(address, offer);
  } else {
    offer();
  }
}

void start_background_tasks(const std::shared_ptr<server::AppState>& state) {
  modules::start_app_work(state);
}

// What a start found when another process held its home: the studio that
// answered, or the home itself once its holder had gone, or the refusal.
struct HomeWait {
  std::optional<Instance> running;
  Result<home::ProjectHold> hold = Error("");
};

// Waits for the holder of the home to answer (then it is handed over to)
// or to let go (then this start takes the home), for kHomeHolderWait at
// most. A holder that does neither is named, and nothing is opened.
HomeWait wait_for_home(const std::filesystem::path& home) {
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + kHomeHolderWait;
  for (;;) {
    if (auto running = find_running_studio(home)) return {std::move(running), Error("")};
    auto hold = home::hold_home(home);
    if (hold || hold.error().kind != ErrorKind::conflict) return {std::nullopt, std::move(hold)};
    if (Clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::optional<home::ProjectHolder> holder = home::home_holder(home);
  return {std::nullopt, Error(ErrorKind::conflict,
                              home_held_text(holder ? holder->pid : 0, home, holder_record(home)))};
}

// The failed studio run: the stop line, the message box, then the error
// goes on to the process entry, which writes its report.
Status report_failed_studio(Error error) {
  print_err("\n  Sorvani Studio stopped: " + error.one_line() + "\n");
  fatal_error_box("Sorvani Studio stopped: " + error.one_line());
  return error;
}

}  // namespace

asio::awaitable<Status> run_studio(command::Studio studio, asio::any_io_executor workers) {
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

std::string paired_address_line(std::string_view address) {
  return "  paired      " + std::string(address) + "\n";
}

std::string handover_line(std::uint16_t port) {
  return fmt::format("  Sorvani Studio is already running on port {}; opening it.\n", port);
}

std::string studio_banner(const StudioBanner& banner) {
  std::string text = "\n  Sorvani Studio\n" + banner_rule() + "\n";
  text += fmt::format("  open        http://127.0.0.1:{}/\n", banner.port);
  text += "  home        " + fs::display(banner.home) + "\n";
  text +=
      "  project     " + (banner.project.empty() ? std::string("(none)") : banner.project) + "\n";
  text += fmt::format("  record      {} restored\n", text::counted(banner.restored_nodes, "node"));
  for (const auto& provider : banner.providers) {
    const std::string state =
        provider.available ? "key found (" + provider.key_source.value_or("") + ")" : "no key";
    text += fmt::format("  {:<11} {}\n", provider.id, state);
  }
  text += banner_rule() + "\n";
  text += "  Quit from the studio's title bar (or close this window) to stop it.\n\n";
  return text;
}

asio::awaitable<Status> start_studio(StudioOptions options, asio::any_io_executor workers) {
  // A blank token would let every request carrying an empty credential in.
  if (Status token_ok = home::check_pairing_token(options.token); !token_ok) co_return token_ok;

  const std::filesystem::path home = home::choose_studio_home(options.home);
  if (Status made = home::create_home_folders(home); !made) co_return made;
  // From here on nothing the studio writes below its home, or below a
  // project of it, goes through a link.
  const fs::GuardedRoot guarded_home = fs::guard_beneath(home, "projects");

  // Held until the process ends, however it ends.
  auto home_hold = home::hold_home(home);
  if (!home_hold && home_hold.error().kind == ErrorKind::conflict) {
    HomeWait waited = wait_for_home(home);
    if (waited.running) {
      print_out(handover_line(waited.running->port));
      open_paired_address(waited.running->port, waited.running->token, options.launch_browser);
      co_return Status{};
    }
    home_hold = std::move(waited.hold);
  }
  if (!home_hold) co_return std::move(home_hold).error();

  if (options.rotate_log) log::rotate_studio_log(home);
  modules::sweep_home_leftovers(home);

  // The home is the kernel's workspace: its program folders sit beside
  // .sorvani (which keeps runtime.json), and the example programs are
  // seeded there as serve seeds its own workspace, so the program listing
  // shows them.
  seed::seed_workspace_programs(home);

  const std::string project_name = find_project_to_open(home);
  std::optional<project::Project> project = open_project(home, project_name);

  auto runtime = graph::RuntimeStore::open({home});
  const std::size_t restored_nodes = runtime->restored_nodes();

  auto built = build_studio_kernel(options.token, home, runtime);
  if (!built) co_return std::move(built).error();
  std::shared_ptr<kernel::KernelState> kernel = std::move(built).value();
  // Held while the studio runs, so a published event always has a receiver.
  auto kept_events = kernel::subscribe_events(*kernel);

  auto assistant =
      services::new_assistant({services::keys_env_paths(home), &services::process_environment});
  // Reads midi.json and starts the "midi-out" thread, which opens the
  // saved port.
  std::shared_ptr<midi::MidiOut> midi_out = midi::start_midi_out(home);

  StopSignal quit;
  // From here on a producer's Ctrl-C and the system's SIGTERM end the
  // studio as a quit from the page does: the runtime record flushed, the
  // instance record removed.
  asio::signal_set stop_signals(workers, SIGINT, SIGTERM);
  stop_signals.async_wait([quit](const boost::system::error_code& error, int) {
    if (!error) quit.stop();
  });

  server::AppStateOptions app_options;
  app_options.home = home;
  app_options.kernel = kernel;
  app_options.executor = server::studio_executor(workers);
  if (project) app_options.project = std::make_shared<project::Project>(std::move(*project));
  app_options.subsystems.add(assistant);
  app_options.subsystems.add(std::move(midi_out));
  app_options.shutdown = [quit] { quit.stop(); };
  auto made = modules::make_app_state(std::move(app_options));
  if (!made) co_return std::move(made).error();
  std::shared_ptr<server::AppState> app = std::move(made).value();

  http::Router router;
  router.merge(modules::build_kernel_router(kernel));
  router.merge(modules::build_app_router(app));
  auto server = start_server_with_fallback(workers, std::move(router), options.port);
  if (!server) co_return std::move(server).error();
  const std::uint16_t port = (*server)->port();

  if (Status written = write_instance_record(home, port, options.token); !written) {
    co_return written;
  }

  const std::string banner =
      studio_banner({port, home, project_name, restored_nodes, assist::list_providers(*assistant)});
  print_out(banner);
  // The window the studio was started from shows the banner as well.
  if (log::streams_in_log() && log::console_is_terminal()) log::write_to_console(banner);
  open_paired_address(port, options.token, options.launch_browser);

  start_background_tasks(app);
  co_await server::prepare_open_project(app);

  co_await quit.wait();
  (*server)->stop();
  // A later start must not take this studio for a running one, nor another
  // studio this one's peer address for one that answers.
  (void)fs::remove_file(home::instance_record_path(home));
  discovery::withdraw_published_records();
  // A quit ends the process now, whatever blocking work is still running:
  // its results have nobody left to go to, and the producer asked to stop.
  // Only what the runtime record still holds back is written first.
  (void)runtime->flush();
  end_process(kExitSuccess);
}

}  // namespace sorvani::app
