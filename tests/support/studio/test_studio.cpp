/*
 * Starts a whole studio in the test's process and lets a test drive it both over HTTP and directly
 * through its state. The constructor builds in a fixed order: kernel state, event subscription,
 * project folder, app state, router, then the server. Work that needs the project store is spawned
 * on the runtime while the calling thread blocks on a future. The free functions below supply
 * requests, sample sessions and graph history, and they need no TestStudio of their own.
 */
#include "support/studio/test_studio.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <variant>

#include "base/json/value.h"
#include "daw/project/folders.h"
#include "graph/graph_state.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_store.h"
#include "daw/project/session_store.h"
#include "records/session.h"
#include "server/kernel/messages.h"
#include "app/modules/modules.h"
#include "server/state/executor.h"
#include "support/files.h"
#include "support/programs.h"

namespace sorvani::testing {
namespace {

std::shared_ptr<kernel::KernelState> make_test_kernel(const std::filesystem::path& root) {
  kernel::KernelOptions options;
  options.token = std::string(kStudioToken);
  options.root = root;
  auto made = modules::make_kernel_state(std::move(options));
  if (!made) throw std::runtime_error(made.error().message);
  return std::move(made).value();
}

// The runtime's executor is an io_context's; the server wants the context.
boost::asio::io_context& context_of(async::Runtime& runtime) {
  return static_cast<boost::asio::io_context&>(
      boost::asio::query(runtime.executor(), boost::asio::execution::context));
}

}  // namespace

// The temporary folder home_ is made even when options.home is given; only home_path_ then points
// elsewhere. Removing home_ at the end thus leaves a given home in place for the next studio.
TestStudio::TestStudio(TestStudioOptions options)
    : home_path_(options.home.empty() ? home_.path() : options.home),
      runtime_(std::make_unique<async::Runtime>(options.runtime)),
      shutdowns_(std::make_shared<std::atomic<int>>(0)) {
  auto kernel = make_test_kernel(home());
  // Subscribed before the app state is built, so that events published during the rest of the
  // start-up can still be received.
  events_.emplace(kernel::subscribe_events(*kernel));

  server::AppStateOptions app;
  app.home = home();
  app.kernel = kernel;
  app.executor = server::studio_executor(runtime_->executor());
  if (options.project) {
    if (options.project->dir.empty()) {
      // A project named "demo" with no folder of its own goes to <home>/projects/demo. The path is
      // written into the caller's project object, which the options only share.
      options.project->dir = home() / "projects" / options.project->name;
    }
    if (!project::init_project_folders(options.project->dir, *options.project->session)) {
      throw std::runtime_error("cannot make the test project");
    }
    // Moves the contents out of the shared project, so the caller cannot start a second studio
    // from the same object.
    app.project = std::make_shared<project::Project>(std::move(*options.project));
  }
  app.subsystems = std::move(options.subsystems);
  if (options.assistant) app.subsystems.add(std::move(options.assistant));
  // The hook shares ownership of the counter instead of pointing at the studio, so it stays valid
  // however long the app state keeps it.
  app.shutdown = [count = shutdowns_] { ++*count; };
  auto made = modules::make_app_state(std::move(app));
  if (!made) throw std::runtime_error(made.error().message);
  state_ = std::move(made).value();
  // Cleared before the server starts, so that no request can open a project while the hooks are
  // still in place.
  if (!options.project_open_work) state_->project_open_hooks.clear();
  // Folders that already exist are left as they are, which lets a studio start over a home that an
  // earlier one filled.
  std::filesystem::create_directories(state_->projects_dir);
  std::filesystem::create_directories(home() / ".sorvani");

  auto router = std::make_shared<http::Router>();
  // Every route has to be merged before Server::start takes the router, the test's own routes
  // last.
  if (options.kernel_routes) router->merge(modules::build_kernel_router(kernel));
  router->merge(modules::build_app_router(state_));
  if (options.extra_routes) options.extra_routes(*router);
  auto started = http::Server::start(context_of(*runtime_), std::move(router));
  if (!started.ok()) throw std::runtime_error(started.error().message);
  server_ = std::move(started).value();
  if (options.start_work) modules::start_app_work(state_);
}

TestStudio::~TestStudio() {
  if (server_) server_->stop();
  server_.reset();
  runtime_->shutdown();
}

graph::RuntimeStore& TestStudio::runtime_graph() {
  return *kernel().subsystems.get<graph::GraphState>().runtime;
}

std::string TestStudio::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::filesystem::path TestStudio::add_project(const std::string& name, const Session& session) {
  const auto dir = state_->projects_dir / name;
  if (!project::init_project_folders(dir, session)) throw std::runtime_error("cannot save");
  return dir;
}

void TestStudio::open_directly(const std::string& name, const Session& session) {
  // add_project runs inside this initialiser, so the folder and its saved session exist before the
  // store opens the project.
  project::Project opened{name, add_project(name, session), session};
  auto store = state_->project;
  // `mutable` lets the coroutine move the project out of its capture. The lambda itself goes to
  // co_spawn, which keeps the captures alive while the coroutine runs.
  auto open = [store, opened = std::move(opened)]() mutable -> boost::asio::awaitable<void> {
    co_await store->open(std::move(opened));
  };
  // Spawned on the workers and awaited by this thread, so it also works
  // from a blocking job while the test thread waits in run().
  boost::asio::co_spawn(runtime_->executor(), std::move(open), boost::asio::use_future).get();
  // Discards what is waiting, including events from the opening, so the test's next take_events()
  // starts after it.
  take_events();
}

void TestStudio::open_directly(const std::string& name) { open_directly(name, Session{}); }

std::optional<Session> TestStudio::open_session() {
  auto store = state_->project;
  auto read = [store]() -> boost::asio::awaitable<std::optional<project::Project>> {
    co_return co_await store->snapshot();
  };
  auto open = boost::asio::co_spawn(runtime_->executor(), std::move(read), boost::asio::use_future)
                  .get();
  if (!open) return std::nullopt;
  return std::move(*open->session);
}

std::string TestStudio::open_session_json() {
  const std::optional<Session> session = open_session();
  return session ? write_json_compact(*session) : "null";
}

std::vector<std::string> TestStudio::take_events() { return drain_app_events(*events_); }

bool TestStudio::wait_for_shutdown() const {
  // 500 rounds of 10 ms give about five seconds. The count is never reset, so a shutdown that
  // already happened answers true at once.
  for (int i = 0; i < 500 && shutdowns_->load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shutdowns_->load() > 0;
}

// Takes messages until a receive brings no value. Messages of other kinds are removed from the
// receiver too, so they cannot be read afterwards.
std::vector<std::string> drain_app_events(kernel::EventReceiver& events) {
  std::vector<std::string> texts;
  for (;;) {
    auto received = events.try_recv();
    if (received.status != async::RecvStatus::value) break;
    if (const auto* app = std::get_if<kernel::AppMessage>(&*received.value)) {
      texts.push_back(json::write_value_compact(app->event));
    }
  }
  return texts;
}

HttpReply call(std::uint16_t port, std::string_view method, std::string_view target,
               std::string_view header_lines, std::optional<std::string_view> body) {
  // An empty body is not the same as no body: it makes the request carry a length of zero.
  if (!body && (method == "POST" || method == "PUT")) body = std::string_view();
  return http_exchange(port, http_request(method, target, header_lines, body));
}

std::string bearer(std::string_view token) {
  return "Authorization: Bearer " + std::string(token) + "\r\n";
}

std::string json_headers(std::string_view token) {
  return bearer(token) + "Content-Type: application/json\r\n";
}

// Headers and body go to separate files, which are read before the scratch folder is removed on
// return. The "*" for --noproxy keeps proxy settings in the environment from rerouting a loopback
// request. A non-zero exit gives a default reply, whereas an HTTP error such as 404 still exits
// with zero unless the arguments ask otherwise.
HttpReply curl(const std::string& url, std::vector<std::string> arguments) {
  TempFolder scratch;
  const auto head = scratch / "head.txt";
  const auto body = scratch / "body.bin";
  std::vector<std::string> argv{"curl", "-s", "--noproxy", "*", "-D", head.string(),
                                "-o", body.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(url);
  if (run_program(argv) != 0) return {};
  // With -D, a HEAD reply ends at its blank line like any other.
  HttpReply reply = parse_http_reply(read_text(head));
  reply.body = read_text(body);
  return reply;
}

OwnedSession sample_session(std::string name) {
  Session session;
  session.name = std::move(name);
  session.sample_rate = 48000;
  session.tempo = 120.0;
  // Each track has 48000 frames at 48000 Hz, which is one second. The files under /stems are only
  // names here; nothing creates them.
  for (const char* id : {"kick", "bass"}) {
    Track track;
    track.id = id;
    track.name = id;
    track.file = std::string("/stems/") + id + ".wav";
    track.role = "other";
    track.colour = "#336699";
    track.frames = 48000;
    track.channels = 2;
    track.bus = "music";
    track.clips = {Clip{0, 0, 48000}};
    session.tracks.push_back(track);
  }
  Bus bus;
  // Has to equal the `bus` of the tracks above, or they would refer to a bus the session lacks.
  bus.id = "music";
  bus.name = "Music";
  bus.colour = "#aa5500";
  session.buses = {bus};
  return session;
}

OwnedSession sample_session_over(const std::string& kick, const std::string& bass,
                                 std::string name) {
  OwnedSession session = sample_session(std::move(name));
  // Relies on the order in which sample_session adds its tracks: kick first, bass second.
  session->tracks[0].file = kick;
  session->tracks[1].file = bass;
  return session;
}

std::shared_ptr<project::Project> sample_project(std::string name) {
  OwnedSession session = sample_session(name);
  // The folder stays empty, so the TestStudio constructor picks one under its home. The session
  // got its own copy of the name above, so the name can be moved here.
  return std::make_shared<project::Project>(project::Project{std::move(name), {}, std::move(session)});
}

void record_unsent_acts(graph::RuntimeStore& runtime, int acts) {
  runtime.change_blocking([acts](graph::RuntimeGraph& g) {
    for (int i = 0; i < acts; ++i) {
      // With four acts, numbers 0 and 3 go to "act.mixer_set" and numbers 1 and 2 to
      // "act.transport".
      const std::string node = i % 3 == 0 ? "act.mixer_set" : "act.transport";
      graph::attach_chunk(g, node, "fl_control");
      graph::emit_value(g, node,
                        *graph::new_graph_value(node + ".anomaly", json::Value("no FL script is connected"),
                                                2.2250738585072014e-308, "", ValueKind::anomaly,
                                                "fl_control"),
                        node);
    }
  });
}

}  // namespace sorvani::testing
