/*
 * Runs a server inside the test process, its io_context driven by two threads, and offers two ways
 * to call it: a raw request over a socket, or curl in a child process. The server is started
 * before the threads that drive it; teardown stops it, lets the context run dry and then joins the
 * threads.
 */
#include "harness.h"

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

Harness::Harness(Router router, ServerOptions options)
    : runtime_(std::make_unique<Runtime>()) {
  auto started = Server::start(runtime_->io,
                               std::make_shared<const Router>(std::move(router)), options);
  // A failed start throws while no thread exists yet, so unwinding never destroys a joinable
  // std::thread.
  if (!started.ok()) throw std::runtime_error(started.error().one_line());
  server_ = std::move(started).value();
  for (int i = 0; i < 2; ++i) {
    runtime_->threads.emplace_back([rt = runtime_.get()] { rt->io.run(); });
  }
}

Harness::~Harness() {
  server_->stop();
  // While this guard holds the context, run() does not return and the joins below would hang.
  runtime_->work.reset();
  for (auto& t : runtime_->threads) t.join();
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
  // Read to end of file before waiting, since a child blocked on a full pipe would never exit. If
  // curl cannot be executed, the text stays empty.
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
