#include "harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <stdexcept>

namespace sorvani::http::testing {

struct Harness::Runtime {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      io.get_executor()};
  std::vector<std::thread> threads;
};

Harness::Harness(Router router) : runtime_(std::make_unique<Runtime>()) {
  auto started = Server::start(runtime_->io,
                               std::make_shared<const Router>(std::move(router)));
  if (!started.ok()) throw std::runtime_error(started.error().one_line());
  server_ = std::move(started).value();
  for (int i = 0; i < 2; ++i) {
    runtime_->threads.emplace_back([rt = runtime_.get()] { rt->io.run(); });
  }
}

Harness::~Harness() {
  server_->stop();
  runtime_->work.reset();
  for (auto& t : runtime_->threads) t.join();
}

Client::Client(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("connect failed");
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool Client::fill() {
  char buf[16384];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> Client::read_line() {
  while (true) {
    const std::size_t nl = pending_.find("\r\n");
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 2);
      return line;
    }
    if (!fill()) return std::nullopt;
  }
}

std::optional<std::string> Client::read_exact(std::size_t n) {
  while (pending_.size() < n) {
    if (!fill()) return std::nullopt;
  }
  std::string out = pending_.substr(0, n);
  pending_.erase(0, n);
  return out;
}

std::optional<Reply> Client::read_head() {
  auto status_line = read_line();
  if (!status_line || status_line->size() < 12) return std::nullopt;
  Reply reply;
  reply.status = std::stoi(status_line->substr(9, 3));
  while (auto line = read_line()) {
    if (line->empty()) return reply;
    const std::size_t colon = line->find(':');
    std::string value = line->substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.add(line->substr(0, colon), value);
  }
  return std::nullopt;
}

std::optional<std::string> Client::read_chunk() {
  auto size_line = read_line();
  if (!size_line) return std::nullopt;
  const std::size_t size = std::stoul(*size_line, nullptr, 16);
  auto data = read_exact(size);
  if (!data || !read_line()) return std::nullopt;
  if (size == 0) return std::nullopt;
  return data;
}

std::optional<Reply> Client::read_reply(bool head) {
  auto reply = read_head();
  if (!reply || head || reply->status == 101 || reply->status == 100) return reply;
  if (reply->headers.get("Transfer-Encoding") == "chunked") {
    while (auto chunk = read_chunk()) reply->body += *chunk;
  } else if (auto length = reply->headers.get("Content-Length")) {
    auto body = read_exact(std::stoul(std::string(*length)));
    if (!body) return std::nullopt;
    reply->body = *body;
  } else {
    while (fill()) {
    }
    reply->body = std::move(pending_);
    pending_.clear();
  }
  return reply;
}

bool Client::closed_by_server() {
  if (!pending_.empty()) return false;
  char c;
  return ::recv(fd_, &c, 1, 0) == 0;
}

Reply request(std::uint16_t port, std::string_view raw, bool head) {
  Client client(port);
  client.send(raw);
  auto reply = client.read_reply(head);
  if (!reply) throw std::runtime_error("no reply");
  return *reply;
}

std::string run_curl(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    static std::string curl = "curl";
    argv.push_back(curl.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("curl", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

}  // namespace sorvani::http::testing
