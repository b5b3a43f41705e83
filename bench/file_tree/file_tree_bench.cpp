// The project tree over 10,000 files: the folder reader alone, and a whole
// GET /api/app/tree over a loopback socket (listing, sorting, JSON, HTTP).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "daw/files/file_tree.h"
#include "support/http_client.h"
#include "daw/project/session_store.h"
#include "support/studio/test_studio.h"

namespace {

namespace stdfs = std::filesystem;
using namespace sorvani;

// 10,000 files in 100 folders of 10 sub-folders of 10 files, named in
// mixed case so the sort has work to do.
class Project {
 public:
  Project() {
    std::random_device rd;
    // The random suffix keeps runs at the same time from sharing, and deleting, one another's
    // folder.
    dir_ = stdfs::temp_directory_path() / ("sorvani-tree-bench-" + std::to_string(rd()));
    for (int a = 0; a < 100; ++a) {
      for (int b = 0; b < 10; ++b) {
        const auto folder = dir_ / ("Part" + std::to_string(a)) / ("take" + std::to_string(b));
        stdfs::create_directories(folder);
        for (int c = 0; c < 10; ++c) {
          // The unnamed stream creates an empty file and closes it at the end of the statement.
          // Odd numbers give "Kick1.wav", even ones "snare0.wav".
          std::ofstream(folder / ((c % 2 ? "Kick" : "snare") + std::to_string(c) + ".wav"));
        }
      }
    }
  }
  ~Project() {
    std::error_code ignored;
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    stdfs::remove_all(dir_, ignored);
  }
  const stdfs::path& dir() const { return dir_; }

 private:
  stdfs::path dir_;
};

const Project& project() {
  // Built by the first benchmark to ask for it and shared by the rest; the destructor deletes the
  // files at program exit.
  static Project instance;
  return instance;
}

void BM_ReadFileTree(benchmark::State& state) {
  // Fetched before the loop, so creating the files is not timed.
  const auto& dir = project().dir();
  for (auto _ : state) {
    auto json = files::write_tree_json(files::read_file_tree(dir, dir));
    benchmark::DoNotOptimize(json);
  }
  // Counts files only; the 1,100 folders the reader also walks are left out of the rate.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReadFileTree)->Unit(benchmark::kMillisecond);

void BM_TreeRoute(benchmark::State& state) {
  sorvani::testing::TestStudioOptions options;
  options.project = std::make_shared<project::Project>(project::Project{"bench", project().dir(), {}});
  std::unique_ptr<sorvani::testing::TestStudio> studio;
  // A studio that fails to start marks this benchmark as skipped, where an uncaught exception
  // would end the whole program.
  try {
    studio = std::make_unique<sorvani::testing::TestStudio>(std::move(options));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  // The request text is built once, so the loop times the exchange and not the formatting.
  const std::string request = sorvani::testing::http_request(
      "GET", "/api/app/tree", sorvani::testing::bearer());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto reply = sorvani::testing::http_exchange(studio->port(), request);
    if (reply.status != 200) {
      state.SkipWithError("the tree route did not answer 200");
      break;
    }
    // Keeps the size of the last good reply, which stays 0 if the first request fails.
    bytes = reply.body.size();
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TreeRoute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
