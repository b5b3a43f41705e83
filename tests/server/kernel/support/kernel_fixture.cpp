/*
 * Builds a whole kernel served over loopback HTTP for a test, takes it down again, and sends it
 * single requests through a curl child process. The options go through the kernel's module list to
 * become the shared state, a router is built over that state, and a server is started with it on
 * the runtime's own io_context. A step that reports failure becomes a std::runtime_error, so a
 * test does not go on with a half-built kernel.
 */
#include "kernel_fixture.h"

#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "base/process/process.h"
#include "fake_ollama_process.h"
#include "app/modules/modules.h"
#include "graph/graph_state.h"

namespace sorvani::kernel::testing {

ollama::OllamaOptions quiet_ollama() {
  ollama::OllamaOptions ollama;
  ollama.endpoint = sorvani::testing::closed_endpoint();
  ollama.model_list_time_limit = std::chrono::milliseconds(400);
  return ollama;
}

KernelOptions test_options(const std::filesystem::path& root, ollama::OllamaOptions ollama) {
  KernelOptions options;
  options.token = std::string(kToken);
  options.root = root;
  options.subsystems.add(std::make_shared<ollama::OllamaState>(std::move(ollama)));
  return options;
}

namespace {

// Throws on a failed result because the constructor calls this from its initializer list, where
// there is no other way to stop.
std::shared_ptr<KernelState> made_by_modules(KernelOptions options) {
  auto made = modules::make_kernel_state(std::move(options));
  if (!made) throw std::runtime_error(made.error().message);
  return std::move(made).value();
}

}  // namespace

KernelServer::KernelServer(KernelOptions options, RouterBuilder routes)
    : runtime_(std::make_unique<async::Runtime>(async::RuntimeOptions{2, 2})),
      state_(made_by_modules(std::move(options))) {
  // The server wants the io_context itself, while the runtime hands out an executor, so the
  // context is asked of the executor. The cast holds only as long as that executor belongs to an
  // io_context.
  auto& context = static_cast<boost::asio::io_context&>(
      boost::asio::query(runtime_->executor(), boost::asio::execution::context));
  auto router = std::make_shared<const http::Router>(routes ? routes(state_)
                                                             : modules::build_kernel_router(state_));
  auto started = http::Server::start(context, router);
  if (!started.ok()) throw std::runtime_error(started.error().one_line());
  server_ = std::move(started).value();
}

graph::RuntimeStore& KernelServer::runtime_graph() {
  return *state_->subsystems.get<graph::GraphState>().runtime;
}

// The server goes before the runtime: shutting the runtime down destroys
// the io_context that the server's sockets belong to.
KernelServer::~KernelServer() {
  server_->stop();
  server_.reset();
  runtime_->shutdown();
}

HttpReply request(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::vector<std::string>& headers) {
  // With -i curl prints the response head before the body, and the parsing below depends on
  // finding both in one output.
  std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "20", "-X", method};
  // With "-X HEAD" curl would still wait for the body that a Content-Length announces; -I makes it
  // stop after the head.
  if (method == "HEAD") argv = {"curl", "-s", "-i", "--max-time", "20", "-I"};
  for (const auto& header : headers) {
    argv.push_back("-H");
    argv.push_back(header);
  }
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + target);
  auto ran = process::run(argv);
  if (!ran.ok()) throw std::runtime_error(ran.error().one_line());
  const std::string& out = ran.value().out;
  HttpReply reply;
  const std::size_t head_end = out.find("\r\n\r\n");
  // Output without a complete head gives the default reply, so a caller sees status 0.
  if (head_end == std::string::npos) return reply;
  std::string_view head(out.data(), head_end);
  reply.body = out.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 on are
  // "404".
  reply.status = std::stoi(std::string(status_line.substr(status_line.find(' ') + 1, 3)));
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    // The head was cut before its closing blank line, so the last header has no line end: the
    // search gives npos, the line is taken to the end of the head, and the loop stops after it.
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == head.npos ? head.npos
                                                                           : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == line.npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  return reply;
}

std::string bearer(std::string_view token) { return "Authorization: Bearer " + std::string(token); }

}  // namespace sorvani::kernel::testing
