#include "route_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/routes/app_router.h"
#include "app/session_routes/session_routes.h"
#include "app/startup/project.h"
#include "daw/project/session_file.h"
#include "server/kernel/messages.h"

namespace sorvani::app::testing {

Studio::Studio() : runtime_(std::make_unique<async::Runtime>(async::RuntimeOptions{2, 2})) {
  kernel::KernelOptions kernel_options;
  kernel_options.token = std::string(kToken);
  kernel_options.root = home();
  auto kernel = kernel::make_kernel_state(std::move(kernel_options));
  events_.emplace(kernel->events.subscribe());

  AppStateOptions app;
  app.home = home();
  app.kernel = kernel;
  app.executor = runtime_->executor();
  app.prepare_open_project = prepare_open_project;
  state_ = make_app_state(std::move(app));
  std::filesystem::create_directories(state_->projects_dir);
  std::filesystem::create_directories(home() / ".sorvani");

  auto& context = static_cast<boost::asio::io_context&>(
      boost::asio::query(runtime_->executor(), boost::asio::execution::context));
  auto router = std::make_shared<http::Router>(build_app_router(state_));
  add_session_routes(*router, state_);
  add_project_routes(*router, state_);
  auto started = http::Server::start(context, router);
  if (!started.ok()) throw std::runtime_error(started.error().message);
  server_ = std::move(started).value();
}

Studio::~Studio() {
  // The server goes before the runtime whose io_context it posts to.
  server_->stop();
  server_.reset();
  runtime_->shutdown();
}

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
  run_on<bool>(runtime_->executor(), [&]() -> boost::asio::awaitable<bool> {
    auto slot = co_await state->project.write();
    *slot = Project{name, dir, session};
    co_return true;
  });
}

std::optional<Session> Studio::open_session() {
  auto state = state_;
  return run_on<std::optional<Session>>(
      runtime_->executor(), [&]() -> boost::asio::awaitable<std::optional<Session>> {
        auto slot = co_await state->project.read();
        if (!slot->has_value()) co_return std::nullopt;
        co_return (*slot)->session;
      });
}

std::vector<std::string> Studio::take_events() {
  std::vector<std::string> texts;
  for (;;) {
    auto received = events_->try_recv();
    if (received.status != async::RecvStatus::value) break;
    if (const auto* app = std::get_if<kernel::AppMessage>(&*received.value)) {
      texts.push_back(json::write_value_compact(app->event));
    }
  }
  return texts;
}

namespace {

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

Reply parse_reply(const std::string& data) {
  Reply reply;
  const auto head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  const std::string head = data.substr(0, head_end);
  reply.body = data.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.add(line.substr(0, colon), value);
  }
  return reply;
}

}  // namespace

Reply call(std::uint16_t port, std::string_view method, std::string_view target,
           std::string_view header_lines, std::string_view body) {
  std::string raw = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  raw += header_lines;
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  raw += body;
  const int fd = connect_loopback(port);
  std::string_view rest = raw;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string data;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_reply(data);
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
    track.frames = 48000;
    track.channels = 2;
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

std::string bearer() { return "Authorization: Bearer " + std::string(kToken) + "\r\n"; }

std::string json_headers() { return bearer() + "Content-Type: application/json\r\n"; }

}  // namespace sorvani::app::testing
