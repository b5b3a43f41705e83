/*
 * Runs the kernel API as a server without the studio, from checked arguments to an endless wait.
 * The addresses and the token are settled first, then the graph runtime is opened and the FL link
 * started, and the subsystem states are gathered into one kernel state. The HTTP server, the
 * render handler and the event subscription share that state. The banner comes last because it
 * reports the bound ports and what was restored. The objects that keep serving alive are locals of
 * the coroutine, so it must not return while serving.
 */
#include "app/startup/serve.h"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "app/startup/console.h"
#include "app/startup/services/clap_folders.h"
#include "app/startup/serving.h"
#include "base/async/task.h"
#include "base/fs/fs.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "graph/graph_state.h"
#include "graph/runtime_store.h"
#include "integrations/clap_host/clap_host_state.h"
#include "integrations/fl_link/fl_link_state.h"
#include "integrations/fl_link/link.h"
#include "integrations/ollama/ollama.h"
#include "integrations/ollama/ollama_state.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "studio/observe/observe_state.h"
#include "app/modules/modules.h"
#include "studio/home/token.h"
#include "studio/observe/routes/observe_routes.h"
#include "studio/seed/seed.h"
#include "studio/watcher/render_watcher.h"

namespace sorvani::app {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kBadAddress = "invalid socket address syntax";

// Takes decimal digits only, with nothing left over: "80x" is refused because parsing stops before
// the end, and "70000" because it exceeds 65535. "0" is accepted and leaves the choice of port to
// the system.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A given token must pass the check before it is used; without one, a new token is made for this
// run.
Result<std::string> choose_token(const std::optional<std::string>& given) {
  if (!given) return home::make_pairing_token();
  if (Status usable = home::check_pairing_token(*given); !usable)
    return std::move(usable).error();
  return *given;
}

// A watcher that cannot start is logged and gives none, so serving goes on without it.
std::optional<watcher::RenderWatcher> watch_renders(const std::filesystem::path& folder,
                                                    std::shared_ptr<kernel::KernelState> state,
                                                    asio::any_io_executor workers) {
  watcher::RenderWatchOptions options;
  options.log = log::get("sorvani_daemon::watcher");
  // The handler keeps its own share of the kernel state, which therefore lives at least as long as
  // the handler does.
  auto handler = [state, workers](const std::filesystem::path& path) {
    observe::start_observation(workers, path, state);
  };
  auto started = watcher::spawn_render_watcher(folder, std::move(handler), std::move(options));
  if (!started) {
    log::get("sorvani_daemon::watcher")->error("{}", started.error().one_line());
    return std::nullopt;
  }
  return std::move(started).value();
}

}  // namespace

// Reads "ip:port" or "[ip]:port", where the ip is a literal address; host names are refused, since
// nothing is looked up.
Result<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress out;
  std::string_view ip;
  std::string_view port;
  if (text.starts_with('[')) {
    // In "[::1]:7749" the "]:" is found at 4, so the ip is the three characters from 1 and the
    // port starts at 6.
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return fail(std::string(kBadAddress));
    ip = text.substr(1, close - 1);
    port = text.substr(close + 2);
    out.v6 = true;
  } else {
    // The last colon splits the text, so an unbracketed "::1:80" yields the ip "::1". The family
    // check below then refuses it, because version 6 addresses need brackets.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail(std::string(kBadAddress));
    ip = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(ip), ec);
  const auto number = parse_port(port);
  if (ec || !number || address.is_v6() != out.v6) return fail(std::string(kBadAddress));
  // Stores the normalised spelling, so "0:0:0:0:0:0:0:1" is kept and shown as "::1".
  out.ip = address.to_string();
  out.port = *number;
  return out;
}

Status check_fl_address(const SocketAddress& address) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address.ip, ec);
  if (!ec && ip.is_loopback()) return ok_status();
  return fail(fmt::format(
      "--fl-addr {} is not a loopback address.\n"
      "  The FL link takes no token: whoever dials it receives the studio's commands, so it "
      "listens on this machine only.\n"
      "  Pass a loopback address: --fl-addr 127.0.0.1:{}",
      to_string(address), address.port));
}

// The brackets keep the colons of a version 6 address apart from the one before the port, and
// parse_socket_address reads the result back.
std::string to_string(const SocketAddress& address) {
  return address.v6 ? fmt::format("[{}]:{}", address.ip, address.port)
                    : fmt::format("{}:{}", address.ip, address.port);
}

std::string address_in_use_message(std::uint16_t port) {
  return fmt::format(
      "port {} is already held by another process.\n"
      "  Something else is listening there -- possibly another sorvani, possibly an unrelated "
      "program.\n"
      "  Pass a different port: --addr 127.0.0.1:{}",
      port, static_cast<unsigned>(port) + 1);
}

std::string serve_banner(const ServeBanner& b) {
  std::string text = "\n  sorvani daemon\n" + banner_rule() + "\n";
  text += "  listening   http://" + b.addr + "\n";
  text += "  token       " + b.token + "\n";
  text += "  workspace   " + fs::display(b.workspace) + "\n";
  // Tests whether a record number is present, not its value, so a restored record 0 is still shown
  // as restored.
  text += b.restored_executed ? fmt::format("  restored    record {} ({})\n", *b.restored_executed,
                                            text::counted(b.restored_nodes, "node"))
                              : std::string("  restored    (nothing -- fresh runtime)\n");
  text += b.watch ? "  watching    " + fs::display(*b.watch) + "\n"
                  : std::string("  watching    (nothing -- pass --watch <render folder>)\n");
  text += "  fl-link     " + b.fl_addr + " (device_sorvani.py dials in here)\n";
  text += fmt::format("  ollama      {} [{}] {}\n", b.ollama, b.model,
                      b.ollama_reachable ? "reachable" : "UNREACHABLE");
  text += banner_rule() + "\n";
  text += "  paste the token into the web tool to pair.\n";
  text += "  everything stays on this machine.\n\n";
  return text;
}

// The argument checks come before the first step that touches the workspace or opens a port, so a
// bad address or token ends the run with neither done.
asio::awaitable<Status> run_serve(command::Serve serve, asio::any_io_executor workers) {
  auto addr = parse_socket_address(serve.addr);
  if (!addr) co_return std::move(addr).error();
  auto fl_addr = parse_socket_address(serve.fl_addr);
  if (!fl_addr) co_return std::move(fl_addr).error();
  if (Status loopback = check_fl_address(*fl_addr); !loopback) co_return std::move(loopback).error();
  auto token = choose_token(serve.token);
  if (!token) co_return std::move(token).error();

  // Folders given on the command line are added after the default ones.
  std::vector<std::filesystem::path> clap_folders = services::clap_search_folders();
  clap_folders.insert(clap_folders.end(), serve.clap_dir.begin(), serve.clap_dir.end());

  seed::seed_workspace_programs(serve.workspace);

  auto runtime = graph::RuntimeStore::open({serve.workspace});
  // Both counts are taken now because the runtime is moved into the kernel's subsystems below,
  // while the banner needs them at the end.
  const std::optional<std::size_t> restored_executed = runtime->restored_executed();
  const std::size_t restored_nodes = runtime->restored_nodes();

  // The link is started before it is moved into its subsystem state. If the start returns no port,
  // serving continues and the banner shows the address as given.
  auto link = fl_link::make_fl_link();
  // The banner names the ports bound, which differ from those given as 0.
  if (auto bound = fl_link::start_fl_link(workers, link, fl_addr->ip, fl_addr->port,
                                          to_string(*fl_addr))) {
    fl_addr->port = *bound;
  }

  kernel::KernelOptions options;
  options.token = *token;
  options.root = serve.workspace;
  options.event_capacity = kernel::kServeEventCapacity;
  ollama::OllamaOptions ollama_options;
  ollama_options.endpoint = serve.ollama;
  ollama_options.model = serve.model;
  // This share is kept besides the one given to the kernel, because the reachability probe below
  // uses its client.
  auto ollama = std::make_shared<ollama::OllamaState>(std::move(ollama_options));
  options.subsystems.add(ollama);
  observe::ObserveOptions watch;
  watch.watching = serve.watch;
  options.subsystems.add(std::make_shared<observe::ObserveState>(std::move(watch)));
  options.subsystems.add(
      std::make_shared<clap_host::ClapHostState>(clap_host::clap_host_state(std::move(clap_folders))));
  options.subsystems.add(graph::graph_state_of(std::move(runtime)));
  options.subsystems.add(std::make_shared<fl_link::FlLinkState>(fl_link::FlLinkState{std::move(link)}));
  auto made = modules::make_kernel_state(std::move(options));
  if (!made) co_return std::move(made).error();
  std::shared_ptr<kernel::KernelState> kernel = std::move(made).value();
  // Held while serving, so a published event always has a receiver.
  auto kept_events = kernel::subscribe_events(*kernel);

  // Starting the server before the render watcher means that a port already in use ends the run
  // before any folder is watched.
  auto server = start_server(workers, modules::build_kernel_router(kernel), addr->ip, addr->port);
  if (!server) {
    if (http::is_address_in_use(server.error())) co_return fail(address_in_use_message(addr->port));
    co_return std::move(server).error();
  }
  // With port 0 the system picks one; the banner must show that port for anyone to connect.
  addr->port = (*server)->port();

  // Declared outside the condition so that the watcher lives as long as the coroutine; it stays
  // empty without a folder or after a failed start.
  std::optional<watcher::RenderWatcher> render_watcher;
  if (serve.watch) render_watcher = watch_renders(*serve.watch, kernel, workers);

  // The result only chooses a word in the banner; an unreachable Ollama does not stop the daemon.
  const bool reachable = ollama::list_ollama_models(ollama->client).ok();

  // The values are matched to the banner's members by position, so their order here must follow
  // the declaration.
  print_out(
      serve_banner({to_string(*addr), *token, serve.workspace, restored_executed, restored_nodes,
                    serve.watch, to_string(*fl_addr), serve.ollama, serve.model, reachable}));

  // The server has no end of its own: the process runs until it is ended
  // from outside.
  StopSignal never;
  // Nothing here triggers this signal. The wait keeps the server, watcher and event subscription
  // in the coroutine's frame; returning would destroy them.
  co_await never.wait();
  co_return Status{};
}

}  // namespace sorvani::app
