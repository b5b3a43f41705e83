/*
 * Serves the app, session and project routes to tests and lets them set up or inspect state
 * without going through a request. Projects are written to disk first and can then be placed in
 * the open slot by a coroutine on the server's own executor. Events are read from a subscription
 * that the constructor takes before serving starts.
 */
#include "route_harness.h"

#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/routes/app_router.h"
#include "app/session_routes/session_routes.h"
#include "app/startup/project.h"
#include "daw/project/session_file.h"

namespace sorvani::app::testing {

Studio::Studio() : server_(async::RuntimeOptions{2, 2}) {
  auto kernel = sorvani::testing::make_test_kernel(home());
  // Subscribed before the router is served, so events caused by a test's first request are already
  // collected.
  events_.emplace(kernel->events.subscribe());

  AppStateOptions app;
  app.home = home();
  app.kernel = kernel;
  app.executor = server_.executor();
  app.prepare_open_project = prepare_open_project;
  state_ = make_app_state(std::move(app));
  std::filesystem::create_directories(state_->projects_dir);
  std::filesystem::create_directories(home() / ".sorvani");

  auto router = std::make_shared<http::Router>(build_app_router(state_));
  add_session_routes(*router, state_);
  add_project_routes(*router, state_);
  server_.serve(router);
}

// The runtime stops while the app state it runs tasks for still lives.
Studio::~Studio() { server_.stop(); }

std::filesystem::path Studio::add_project(const std::string& name, const Session& session) {
  const auto dir = state_->projects_dir / name;
  std::filesystem::create_directories(dir);
  if (!project::save_session(dir, session).ok()) throw std::runtime_error("cannot save");
  return dir;
}

namespace {

// Runs a coroutine on the studio's runtime and waits for its value.
template <class T, class F>
T run_on(const boost::asio::any_io_executor& executor, F body) {
  // The caller blocks until the value is set, which is what lets the coroutine refer to locals of
  // this function and of its caller.
  std::promise<T> done;
  boost::asio::co_spawn(
      executor,
      [&]() -> boost::asio::awaitable<void> { done.set_value(co_await body()); },
      boost::asio::detached);
  return done.get_future().get();
}

}  // namespace

void Studio::open_directly(const std::string& name, const Session& session) {
  const auto dir = add_project(name, session);
  auto state = state_;
  run_on<bool>(server_.executor(), [&]() -> boost::asio::awaitable<bool> {
    // The slot is written on the runtime through the same access object the state offers, and any
    // project already in it is replaced.
    auto slot = co_await state->project.write();
    *slot = Project{name, dir, session};
    // run_on hands the result to a promise, so the body has to yield some value; this one carries
    // no information.
    co_return true;
  });
}

std::optional<Session> Studio::open_session() {
  return sorvani::testing::read_open_session(server_.executor(), state_);
}

std::vector<std::string> Studio::take_events() { return sorvani::testing::drain_app_events(*events_); }

Reply call(std::uint16_t port, std::string_view method, std::string_view target,
           std::string_view header_lines, std::string_view body) {
  // The body is handed on even when it is empty, for a GET as well.
  return sorvani::testing::http_exchange(
      port, sorvani::testing::http_request(method, target, header_lines, body));
}

Session sample_session(std::string name) {
  Session session;
  session.name = std::move(name);
  session.sample_rate = 48000;
  session.tempo = 120.0;
  for (const char* id : {"kick", "bass"}) {
    Track track;
    track.id = id;
    track.name = id;
    track.file = std::string("/stems/") + id + ".wav";
    track.role = "other";
    track.colour = "#336699";
    // At the session's rate of 48000 this is one second, and the clip below uses the same 48000.
    track.frames = 48000;
    track.channels = 2;
    // Has to match the id of the bus added after the loop.
    track.bus = "music";
    track.clips = {Clip{0, 0, 48000}};
    session.tracks.push_back(track);
  }
  Bus bus;
  bus.id = "music";
  bus.name = "Music";
  bus.colour = "#aa5500";
  session.buses = {bus};
  return session;
}

std::string bearer() { return sorvani::testing::bearer_line(kToken); }

std::string json_headers() { return bearer() + "Content-Type: application/json\r\n"; }

}  // namespace sorvani::app::testing
