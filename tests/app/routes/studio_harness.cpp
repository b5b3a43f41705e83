#include "studio_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "app/routes/app_router.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::app::testing {

Studio::Studio(StudioOptions options)
    : runtime_(std::make_unique<async::Runtime>(async::RuntimeOptions{2, 4})),
      shutdowns_(std::make_shared<std::atomic<int>>(0)) {
  kernel::KernelOptions kernel_options;
  kernel_options.token = std::string(kToken);
  kernel_options.root = home();
  auto kernel = kernel::make_kernel_state(std::move(kernel_options));

  AppStateOptions app;
  app.home = home();
  app.kernel = kernel;
  app.executor = runtime_->executor();
  app.project = std::move(options.project);
  app.assistant = std::move(options.assistant);
  app.work = std::move(options.work);
  app.shutdown = [count = shutdowns_] { ++*count; };
  state_ = make_app_state(std::move(app));
  std::filesystem::create_directories(state_->projects_dir);

  // The runtime's executor is an io_context's; the server wants the context.
  auto& context = static_cast<boost::asio::io_context&>(
      boost::asio::query(runtime_->executor(), boost::asio::execution::context));
  auto router = std::make_shared<http::Router>();
  if (options.with_kernel_routes) router->merge(kernel::build_kernel_router(kernel));
  router->merge(build_app_router(state_));
  auto started = http::Server::start(context, router);
  if (!started.ok()) throw std::runtime_error(started.error().message);
  server_ = std::move(started).value();
}

Studio::~Studio() {
  // The server's sockets belong to the runtime's io_context: they go first.
  server_->stop();
  server_.reset();
  runtime_->shutdown();
}

bool Studio::wait_for_shutdown() const {
  for (int i = 0; i < 500 && shutdowns_->load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shutdowns_->load() > 0;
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

std::string read_to_close(int fd) {
  std::string data;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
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
    const std::string line = head.substr(start, line_end == std::string::npos
                                                    ? std::string::npos
                                                    : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.add(line.substr(0, colon), value);
  }
  return reply;
}

}  // namespace

Reply exchange(std::uint16_t port, std::string_view raw) {
  const int fd = connect_loopback(port);
  std::string_view rest = raw;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  const std::string data = read_to_close(fd);
  ::close(fd);
  return parse_reply(data);
}

Reply call(std::uint16_t port, std::string_view method, std::string_view target,
           std::string_view header_lines, std::string_view body) {
  std::string raw = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  raw += header_lines;
  if (!body.empty() || method == "POST" || method == "PUT") {
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  raw += "\r\n";
  raw += body;
  return testing::exchange(port, raw);
}

std::string bearer() { return "Authorization: Bearer " + std::string(kToken) + "\r\n"; }

}  // namespace sorvani::app::testing
