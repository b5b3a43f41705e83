// The end of a large run: building the report from the engine's state,
// writing the output folder and loading report.json back, over 5,000
// entities individuated by the lexical generator.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "engine/loop.h"
#include "engine/state.h"
#include "generator/lexical.h"
#include "observe/receiver_view.h"
#include "output/output.h"
#include "report/build.h"
#include "report/load.h"
#include "report/report.h"
#include "support/temp_folder.h"

namespace {

constexpr std::size_t kEntities = 5000;

// Notes over a fixed vocabulary, from a fixed generator.
std::vector<ruvo::corpus::CorpusEntity> notes() {
  static const char* const kWords[] = {"mixer", "reverb", "tempo",  "chroma", "onset",  "buses",    "gain",
                                       "decay", "meter",  "stems",  "drums",  "bass",   "vocal",    "master",
                                       "limit", "side",   "chain",  "pan",    "kick",   "snare",    "hat",
                                       "synth", "pad",    "lead",   "arp",    "chord",  "scale",    "key",
                                       "loop",  "clip",   "track",  "send",   "return", "automate", "fade"};
  constexpr std::size_t kCount = sizeof kWords / sizeof *kWords;
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  std::vector<ruvo::corpus::CorpusEntity> out;
  for (std::size_t i = 0; i < kEntities; ++i) {
    ruvo::corpus::ChannelTexts texts;
    texts.head = std::string(kWords[next() % kCount]) + " " + kWords[next() % kCount] + " note";
    texts.symbols = kWords[next() % kCount];
    for (int k = 0; k < 40; ++k) texts.body += std::string(kWords[next() % kCount]) + " ";
    out.push_back(ruvo::corpus::new_corpus_entity("notes/n" + std::to_string(i) + ".md", std::move(texts)));
  }
  return out;
}

ruvo::engine::EngineState& finished_state() {
  static ruvo::engine::EngineState state = [] {
    ruvo::engine::EngineParams params;
    params.budget = 40;
    auto made = ruvo::engine::new_engine_state(ruvo::observe::read_channel_words(notes(), 20000),
                                               ruvo::generator::new_lexical_generator(120), params);
    made.console = [](std::string_view) {};
    ruvo::engine::run_individuation(made);
    return made;
  }();
  return state;
}

ruvo::report::Report built() {
  return ruvo::report::build_report(finished_state(), {"/bench/notes", "file", {}, 1.0, 0, {}});
}

void BM_BuildReport(benchmark::State& s) {
  finished_state();
  for (auto _ : s) benchmark::DoNotOptimize(built());
  s.counters["facets"] = static_cast<double>(finished_state().facets.size());
}
BENCHMARK(BM_BuildReport)->Unit(benchmark::kMillisecond);

void BM_WriteOutputs(benchmark::State& s) {
  const ruvo::report::Report report = built();
  sorvani::testing::TempFolder folder;
  for (auto _ : s) {
    auto written = ruvo::output::write_outputs(folder / "out", report, finished_state());
    if (!written) s.SkipWithError(written.error().message.c_str());
  }
  s.counters["report_bytes"] = static_cast<double>(ruvo::report::write_report_json(report).size());
}
BENCHMARK(BM_WriteOutputs)->Unit(benchmark::kMillisecond);

void BM_LoadReport(benchmark::State& s) {
  sorvani::testing::TempFolder folder;
  if (!ruvo::output::write_outputs(folder / "out", built(), finished_state())) s.SkipWithError("write failed");
  for (auto _ : s) {
    auto loaded = ruvo::report::load_report(folder.file("out"));
    if (!loaded) s.SkipWithError(loaded.error().message.c_str());
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadReport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
