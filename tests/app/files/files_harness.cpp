#include "files_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <stdexcept>

#include "app/files/routes.h"
#include "app/state/helpers.h"
#include "base/http/router.h"
#include "base/json/value.h"
#include "server/kernel/messages.h"
#include "support/files.h"
#include "support/programs.h"

namespace sorvani::app::testing {

FilesStudio::FilesStudio(bool open, Session session)
    : project_dir_(folder_.path() / "projects" / "demo"),
      runtime_(std::make_unique<async::Runtime>(async::RuntimeOptions{2, 4})) {
  std::filesystem::create_directories(project_dir_);
  kernel::KernelOptions kernel_options;
  kernel_options.token = std::string(kToken);
  kernel_options.root = folder_.path();
  AppStateOptions app;
  app.home = folder_.path();
  app.kernel = kernel::make_kernel_state(std::move(kernel_options));
  app.executor = runtime_->executor();
  if (open) app.project = Project{"demo", project_dir_, std::move(session)};
  state_ = make_app_state(std::move(app));

  auto router = std::make_shared<http::Router>();
  router->token_check(app_token_check(state_));
  add_file_routes(*router, state_);
  add_media_routes(*router, state_);
  auto& context = static_cast<boost::asio::io_context&>(
      boost::asio::query(runtime_->executor(), boost::asio::execution::context));
  auto started = http::Server::start(context, router);
  if (!started.ok()) throw std::runtime_error(started.error().message);
  server_ = std::move(started).value();
}

FilesStudio::~FilesStudio() {
  server_->stop();
  // The server's sockets belong to the runtime's context: they go first.
  server_.reset();
  runtime_->shutdown();
}

std::string FilesStudio::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::optional<Session> FilesStudio::open_session() {
  auto read = [state = state_]() -> boost::asio::awaitable<std::optional<Session>> {
    auto project = co_await state->project.read();
    if (!project->has_value()) co_return std::nullopt;
    co_return (*project)->session;
  };
  return boost::asio::co_spawn(runtime_->executor(), read(), boost::asio::use_future).get();
}

kernel::EventReceiver FilesStudio::subscribe() { return state_->kernel->events.subscribe(); }

std::vector<std::string> drain_events(kernel::EventReceiver& events) {
  std::vector<std::string> out;
  for (;;) {
    auto received = events.try_recv();
    if (received.status != async::RecvStatus::value) break;
    if (auto* app = std::get_if<kernel::AppMessage>(&*received.value)) {
      out.push_back(json::write_value_compact(app->event));
    }
  }
  return out;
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

// Status line, headers and the rest as the body.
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
    const std::string line = head.substr(start, line_end == std::string::npos
                                                    ? std::string::npos
                                                    : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && value.back() == '\r') value.pop_back();
    reply.headers.add(line.substr(0, colon), value);
  }
  return reply;
}

}  // namespace

Reply call(std::uint16_t port, std::string_view method, std::string_view target,
           std::string_view header_lines, std::optional<std::string_view> body) {
  std::string raw = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  raw += header_lines;
  if (body) raw += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  raw += "\r\n";
  if (body) raw += *body;
  const int fd = connect_loopback(port);
  std::string_view rest = raw;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string data;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_reply(data);
}

std::string bearer() { return "Authorization: Bearer " + std::string(kToken) + "\r\n"; }

Reply curl(const std::string& url, std::vector<std::string> arguments) {
  sorvani::testing::TempFolder scratch;
  const auto head = scratch / "head.txt";
  const auto body = scratch / "body.bin";
  std::vector<std::string> argv{"curl", "-s", "--noproxy", "*", "-D", head.string(),
                                "-o", body.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(url);
  if (sorvani::testing::run_program(argv) != 0) return {};
  std::string text = sorvani::testing::read_text(head);
  // With -D, a HEAD reply ends at its blank line like any other.
  Reply reply = parse_reply(text);
  reply.body = sorvani::testing::read_text(body);
  return reply;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace sorvani::app::testing
