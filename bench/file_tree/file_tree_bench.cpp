// The project tree over 10,000 files: the folder reader alone, and a whole
// GET /api/app/tree over a loopback socket (listing, sorting, JSON, HTTP).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "app/file_helpers/file_tree.h"
#include "app/files/routes.h"
#include "app/state/helpers.h"
#include "base/async/runtime.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "server/kernel/kernel_state.h"

namespace {

namespace stdfs = std::filesystem;
using namespace sorvani;

constexpr std::string_view kToken = "tok_0123456789abcdefghijklm";

// 10,000 files in 100 folders of 10 sub-folders of 10 files, named in
// mixed case so the sort has work to do.
class Project {
 public:
  Project() {
    std::random_device rd;
    dir_ = stdfs::temp_directory_path() / ("sorvani-tree-bench-" + std::to_string(rd()));
    for (int a = 0; a < 100; ++a) {
      for (int b = 0; b < 10; ++b) {
        const auto folder = dir_ / ("Part" + std::to_string(a)) / ("take" + std::to_string(b));
        stdfs::create_directories(folder);
        for (int c = 0; c < 10; ++c) {
          std::ofstream(folder / ((c % 2 ? "Kick" : "snare") + std::to_string(c) + ".wav"));
        }
      }
    }
  }
  ~Project() {
    std::error_code ignored;
    stdfs::remove_all(dir_, ignored);
  }
  const stdfs::path& dir() const { return dir_; }

 private:
  stdfs::path dir_;
};

const Project& project() {
  static Project instance;
  return instance;
}

void BM_ReadFileTree(benchmark::State& state) {
  const auto& dir = project().dir();
  for (auto _ : state) {
    auto json = app::write_tree_json(app::read_file_tree(dir, dir));
    benchmark::DoNotOptimize(json);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReadFileTree)->Unit(benchmark::kMillisecond);

std::string get_tree(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  const std::string request = "GET /api/app/tree HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Connection: close\r\nAuthorization: Bearer " +
                              std::string(kToken) + "\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

void BM_TreeRoute(benchmark::State& state) {
  async::Runtime runtime(async::RuntimeOptions{2, 4});
  kernel::KernelOptions kernel_options;
  kernel_options.token = std::string(kToken);
  kernel_options.root = project().dir();
  app::AppStateOptions options;
  options.home = project().dir();
  options.kernel = kernel::make_kernel_state(std::move(kernel_options));
  options.executor = runtime.executor();
  options.project = app::Project{"bench", project().dir(), Session{}};
  auto app_state = app::make_app_state(std::move(options));
  auto router = std::make_shared<http::Router>();
  router->token_check(app::app_token_check(app_state));
  app::add_file_routes(*router, app_state);
  auto& context = static_cast<boost::asio::io_context&>(
      boost::asio::query(runtime.executor(), boost::asio::execution::context));
  auto started = http::Server::start(context, router);
  if (!started.ok()) {
    state.SkipWithError(started.error().message.c_str());
    return;
  }
  std::unique_ptr<http::Server> server = std::move(started).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string reply = get_tree(server->port());
    if (!reply.starts_with("HTTP/1.1 200")) {
      state.SkipWithError("the tree route did not answer 200");
      break;
    }
    bytes = reply.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  server->stop();
  // The server's sockets belong to the runtime's context: they go first.
  server.reset();
  runtime.shutdown();
}
BENCHMARK(BM_TreeRoute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
