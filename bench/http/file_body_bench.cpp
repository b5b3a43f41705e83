// Serving a 200 MB file over loopback to curl: the body read whole into
// memory per request, against the body streamed from the open file; and
// curl uploading it to a route that spools its body to disk, the way stems
// and examples arrive. Reports throughput, the process's peak resident
// memory and, for the upload, the server's CPU time per MB.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http/router.h"
#include "base/http/server.h"

extern char** environ;

namespace {

using namespace sorvani::http;

constexpr std::uint64_t kServedSize = 200ull * 1024 * 1024;

// A real (not sparse) file, so the reads go through the page cache;
// removed when the benchmark ends.
struct ServedFile {
  ServedFile() : path(std::filesystem::temp_directory_path() / "sorvani-bench-200mb.wav") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    for (std::uint64_t done = 0; done < kServedSize; done += block.size()) out << block;
  }
  ~ServedFile() { std::filesystem::remove(path); }
  std::filesystem::path path;
};

const std::filesystem::path& served_file() {
  static const ServedFile file;
  return file.path;
}

// Peak resident memory since the last reset_peak_rss(), in MiB.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

boost::asio::awaitable<Response> from_memory(Request&) {
  std::ifstream in(served_file(), std::ios::binary);
  std::string bytes(kServedSize, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Response reply;
  reply.body = std::move(bytes);
  co_return reply;
}

boost::asio::awaitable<Response> from_file(Request&) {
  const int fd = ::open(served_file().c_str(), O_RDONLY | O_CLOEXEC);
  Response reply;
  reply.file = file_body(fd, 0, kServedSize);
  co_return reply;
}

// curl with `args` after its own; true when it ended well.
bool run_curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-s", "-f"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string url(std::uint16_t port, const char* path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// This process's CPU seconds so far (its own threads: the server's).
double process_cpu_s() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A server on its own thread over `router`, stopped when this ends.
struct RunningServer {
  explicit RunningServer(Router router)
      : work(boost::asio::make_work_guard(io)),
        server(Server::start(io, std::make_shared<const Router>(std::move(router)))) {
    if (server.ok()) runner = std::thread([this] { io.run(); });
  }
  ~RunningServer() {
    if (server.ok()) (*server)->stop();
    work.reset();
    if (runner.joinable()) runner.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  decltype(Server::start(io, nullptr)) server;
  std::thread runner;
};

void serve_to_curl(benchmark::State& state, Handler handler) {
  served_file();
  Router router;
  router.get("/file", std::move(handler));
  RunningServer running(std::move(router));
  if (!running.server.ok()) {
    state.SkipWithError(running.server.error().one_line().c_str());
    return;
  }
  reset_peak_rss();
  for (auto _ : state) {
    if (!run_curl({"-o", "/dev/null", url((*running.server)->port(), "/file")})) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kServedSize));
}

void BM_Serve200MBFromMemory(benchmark::State& state) { serve_to_curl(state, from_memory); }
void BM_Serve200MBFromFile(benchmark::State& state) { serve_to_curl(state, from_file); }

// The upload spooled into a file of the temporary folder, removed at once.
void BM_Upload200MBSpooled(benchmark::State& state) {
  served_file();
  const std::filesystem::path spool = std::filesystem::temp_directory_path() / "sorvani-bench-spool";
  Router router;
  Endpoint endpoint([](Request& request) -> boost::asio::awaitable<Response> {
    std::filesystem::remove(request.body_file);
    co_return Response{};
  });
  endpoint.access = Access::Open;
  endpoint.spool_folder = spool.string();
  router.put("/upload", std::move(endpoint));  // curl -T sends a PUT
  router.body_limit("/upload", 1ull << 30);
  RunningServer running(std::move(router));
  if (!running.server.ok()) {
    state.SkipWithError(running.server.error().one_line().c_str());
    return;
  }
  reset_peak_rss();
  double cpu_s = 0;
  for (auto _ : state) {
    // curl's own CPU is its child's, not counted here.
    const double before = process_cpu_s();
    if (!run_curl({"-o", "/dev/null", "-H", "Expect:", "-T", served_file().string(),
                   url((*running.server)->port(), "/upload")})) {
      state.SkipWithError("curl failed");
      break;
    }
    cpu_s += process_cpu_s() - before;
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["server_cpu_ms_per_MB"] =
      1000.0 * cpu_s / (double(state.iterations()) * double(kServedSize) / 1e6);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kServedSize));
  std::filesystem::remove_all(spool);
}

BENCHMARK(BM_Serve200MBFromMemory)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serve200MBFromFile)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload200MBSpooled)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace
