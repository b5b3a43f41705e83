// The runtime graph as it grows over a year of renders and runs: saving
// and loading runtime.json at 10,000 and 100,000 values (a whole record
// from a snapshot, and the store's save after one more recording), and a
// whole GET /api/graph over a loopback socket at 100,000 values.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "graph/report.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_record.h"
#include "server/kernel/kernel_state.h"
#include "support/http_client.h"
#include "support/studio/test_studio.h"
#include "graph/runtime_store.h"

namespace {

namespace stdfs = std::filesystem;
using namespace sorvani;

// `values` readings spread over nodes of 20 values each, as renders leave
// them, with a note now and then and an edge from every tenth node.
graph::RuntimeGraph grown_graph(std::int64_t values) {
  graph::RuntimeGraph g;
  for (std::int64_t i = 0; i < values; ++i) {
    // Twenty readings share a node: i = 0 to 19 go to render.take0, i = 20 to 39 to render.take1.
    // At 10,000 values that makes 500 nodes.
    const std::string node = "render.take" + std::to_string(i / 20);
    if (i % 20 == 0) graph::attach_chunk(g, node, "measurement");
    // The twentieth reading of a node is a note in place of a number, so a full node gets 19
    // numbers and one note, and the count of values stays as asked.
    if (i % 20 == 19) {
      graph::emit_value(g, node,
                        *graph::new_graph_value(node + ".note", json::Value("project: no .flp found"),
                                                2.2250738585072014e-308, "", ValueKind::anomaly,
                                                "studio"),
                        node);
      continue;
    }
    // The first reading of every tenth node names the node before it as its source: i = 200 goes
    // to render.take10 with source render.take9. The test for i > 0 keeps i = 0 from naming
    // render.take-1.
    const std::string source = i % 200 == 0 && i > 0 ? "render.take" + std::to_string(i / 20 - 1) : node;
    graph::emit_value(g, node,
                      *graph::new_number_value("level.rms", -14.0 + static_cast<double>(i % 97) / 7.0,
                                               0.000265, "dBFS", "measurement"),
                      source);
  }
  graph::take_pending_deltas(g);
  return g;
}

// Gives a path and creates nothing. The random suffix keeps runs apart, and the caller removes the
// folder when done.
stdfs::path temp_root(const char* what) {
  std::random_device rd;
  return stdfs::temp_directory_path() / (std::string("sorvani-") + what + "-" + std::to_string(rd()));
}

void BM_SaveRecord(benchmark::State& state) {
  const graph::RuntimeGraph g = grown_graph(state.range(0));
  const stdfs::path root = temp_root("record-save");
  const stdfs::path file = graph::runtime_record_file(root);
  for (auto _ : state) {
    auto saved = graph::save_runtime_snapshot_file(file, graph::snapshot_runtime_graph(g));
    if (!saved.ok()) state.SkipWithError(saved.error().one_line().c_str());
  }
  state.counters["bytes"] = static_cast<double>(stdfs::file_size(file));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  stdfs::remove_all(root);
}
BENCHMARK(BM_SaveRecord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// What the store's saver does after one more recording on a grown graph:
// copy what changed under the lock, then write the kept text.
void BM_SaveAfterOneRecording(benchmark::State& state) {
  graph::RuntimeGraph g = grown_graph(state.range(0));
  const stdfs::path root = temp_root("record-kept");
  const stdfs::path file = graph::runtime_record_file(root);
  graph::RecordText kept;
  // Brings the grown graph into the kept text before timing starts, so that a pass of the loop has
  // just one new reading to take in.
  kept.take_changes(g);
  (void)graph::save_runtime_record_text(file, kept.text());
  std::int64_t take = 0;
  for (auto _ : state) {
    // Cycles through render.take0 to render.take49, nodes that the grown graph already holds, so
    // no new nodes appear as the iterations add up.
    const std::string node = "render.take" + std::to_string(take++ % 50);
    graph::emit_value(g, node, *graph::new_number_value("level.rms", -12.0, 0.000265, "dBFS",
                                                        "measurement"),
                      node);
    // Has to come between the emit and the save, or the text written would lack the new reading.
    kept.take_changes(g);
    auto saved = graph::save_runtime_record_text(file, kept.text());
    if (!saved.ok()) state.SkipWithError(saved.error().one_line().c_str());
  }
  state.counters["bytes"] = static_cast<double>(stdfs::file_size(file));
  // Counts the whole graph per save, not the one reading added, so the rate can be set beside that
  // of BM_SaveRecord.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  stdfs::remove_all(root);
}
BENCHMARK(BM_SaveAfterOneRecording)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_LoadRecord(benchmark::State& state) {
  const stdfs::path root = temp_root("record-load");
  // The file goes where load_runtime_snapshot looks for it given the same root. Writing it once up
  // front keeps it out of the timing.
  auto saved = graph::save_runtime_snapshot_file(
      graph::runtime_record_file(root), graph::snapshot_runtime_graph(grown_graph(state.range(0))));
  if (!saved.ok()) state.SkipWithError(saved.error().one_line().c_str());
  for (auto _ : state) {
    auto snapshot = graph::load_runtime_snapshot(root);
    if (!snapshot) state.SkipWithError("the record did not load");
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  stdfs::remove_all(root);
}
BENCHMARK(BM_LoadRecord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_GraphRoute(benchmark::State& state) {
  sorvani::testing::TestStudioOptions options;
  options.kernel_routes = true;
  std::unique_ptr<sorvani::testing::TestStudio> studio;
  try {
    // Construction can throw; catching that here turns it into a skipped benchmark and lets the
    // others run.
    studio = std::make_unique<sorvani::testing::TestStudio>(std::move(options));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  graph::RuntimeGraph grown = grown_graph(state.range(0));
  // The lambda holds grown by reference and moves from it, so grown must outlive the call and its
  // contents are not to be relied on afterwards.
  studio->runtime_graph().change_blocking(
      [&grown](graph::RuntimeGraph& g) { g = std::move(grown); });
  (void)studio->runtime_graph().flush();
  const std::string headers = sorvani::testing::bearer();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = sorvani::testing::call(studio->port(), "GET", "/api/graph", headers);
    if (reply.status != 200) state.SkipWithError("the graph route did not answer 200");
    bytes = reply.body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GraphRoute)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
