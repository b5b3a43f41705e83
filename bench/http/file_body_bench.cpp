// Serving a 200 MB file over loopback to curl: the body read whole into
// memory per request, against the body streamed from the open file. Reports
// throughput and the process's peak resident memory during each run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// curl -o /dev/null; true when it fetched every byte.
bool fetch_with_curl(std::uint16_t port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file";
  std::string args[] = {"curl", "-s", "-f", "-o", "/dev/null", url};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                  args[4].data(), args[5].data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void serve_to_curl(benchmark::State& state, Handler handler) {
  served_file();
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  Router router;
  router.get("/file", std::move(handler));
  auto server = Server::start(io, std::make_shared<const Router>(std::move(router)));
  if (!server.ok()) {
    state.SkipWithError(server.error().one_line().c_str());
    return;
  }
  std::thread runner([&io] { io.run(); });
  reset_peak_rss();
  for (auto _ : state) {
    if (!fetch_with_curl((*server)->port())) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kServedSize));
  (*server)->stop();
  work.reset();
  runner.join();
}

void BM_Serve200MBFromMemory(benchmark::State& state) { serve_to_curl(state, from_memory); }
void BM_Serve200MBFromFile(benchmark::State& state) { serve_to_curl(state, from_file); }

BENCHMARK(BM_Serve200MBFromMemory)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serve200MBFromFile)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
