// The FL link's act route as the runtime graph's history grows: one
// `POST /api/act` on the studio's kernel routes, with no script connected
// (each act is still recorded and saved), over a runtime record that holds
// 0 or 3,500 earlier acts. Beside it two yardsticks of the machine as it
// is loaded right now: the same request's round trip to a route that saves
// nothing, and one line appended to a file and flushed to disk, the least
// a save that reaches the disk costs.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "base/fs/fs.h"
#include "graph/runtime_store.h"
#include "support/http_client.h"
#include "support/studio/test_studio.h"

namespace {

namespace stdfs = std::filesystem;
using namespace sorvani;

constexpr std::string_view kAct = R"({"command":{"cmd":"transport","action":"start"}})";

std::unique_ptr<testing::TestStudio> kernel_studio(benchmark::State& state) {
  testing::TestStudioOptions options;
  options.kernel_routes = true;
  try {
    return std::make_unique<testing::TestStudio>(std::move(options));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

void BM_Act(benchmark::State& state) {
  auto studio = kernel_studio(state);
  if (!studio) return;
  testing::record_unsent_acts(studio->runtime_graph(), static_cast<int>(state.range(0)));
  (void)studio->runtime_graph().flush();
  const std::string headers = testing::bearer() + "Content-Type: application/json\r\n";
  for (auto _ : state) {
    auto reply = testing::call(studio->port(), "POST", "/api/act", headers, kAct);
    if (reply.status != 200) state.SkipWithError("the act route did not answer 200");
  }
}
// A hundred acts each: the 1st to 100th, and the 3,501st to 3,600th.
BENCHMARK(BM_Act)->Arg(0)->Arg(3'500)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickStatusRoute(benchmark::State& state) {
  auto studio = kernel_studio(state);
  if (!studio) return;
  const std::string headers = testing::bearer();
  for (auto _ : state) {
    auto reply = testing::call(studio->port(), "GET", "/api/fl_link/status", headers);
    if (reply.status != 200) state.SkipWithError("the status route did not answer 200");
  }
}
BENCHMARK(BM_YardstickStatusRoute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickAppendLine(benchmark::State& state) {
  std::random_device rd;
  const stdfs::path folder = stdfs::temp_directory_path() / ("sorvani-append-" + std::to_string(rd()));
  stdfs::create_directories(folder);
  const std::string line(300, 'x');
  for (auto _ : state) {
    if (!fs::append_to_file(folder / "journal", line + "\n")) state.SkipWithError("the append failed");
  }
  stdfs::remove_all(folder);
}
BENCHMARK(BM_YardstickAppendLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
