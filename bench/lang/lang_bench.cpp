// Parsing and checking a 10,000-line keltra program (constructs with stages,
// operator calls, targets, via rungs, set lines and pads), the parse alone,
// and the same for a 10,000-line dornet program; and a 428 KB keltra
// program whose every other line fails with a remedy that lists the
// construct's stages, checked and its report written as the check route
// answers it (run alone under /usr/bin/time -v for the peak memory:
// --benchmark_filter=ManyFailing).

#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "lang/dornet/program.h"
#include "lang/keltra/program.h"
#include "records/check_report.h"

namespace {

using namespace sorvani::dornet;
using namespace sorvani::keltra;

// Blocks of 20 lines until the program holds `lines` lines.
std::string keltra_program(std::size_t lines) {
  std::string text = "floor 0.02\nmedium room { ceiling: -1.0 }\n";
  std::size_t written = 2;
  for (std::size_t i = 0; written + 20 <= lines; ++i) {
    const std::string n = std::to_string(i);
    text += "construct c" + n + " from track(t" + n + ") bars 1 to 8 {\n"
            "  stage cut := filter(low, cutoff: 1800#10, q: 0.9)\n"
            "  stage echo := delay(beats: 0.75, feedback: 0.4#0.01) gain -1\n"
            "  stage room := reverb(size: 0.84, mix: 0.3)\n"
            "  stage grit := crush(hold: 2, bits: 12)\n"
            "  stage ring := ring(frequency: 300#0.1, mix: 0.2)\n"
            "  set cut.cutoff 1200#10 at bar 2.5\n"
            "  set cut.cutoff 2400#10 at bar 4\n"
            "  target {\n"
            "    crest >= 6.0#0.5\n"
            "    loudness >= -14#0.1\n"
            "  }\n"
            "  via { rung a at 0.6 >> rung b at 0.6 }\n"
            "}\n"
            "pad c" + n + " {\n"
            "  x -> cut.cutoff from 200 to 8000 exp\n"
            "  y -> cut.q from 0.7 to 4\n"
            "  touch -> room.mix from 0 to 1\n"
            "}\n"
            "-- a comment line\n";
    written += 20;
  }
  while (written++ < lines) text += "\n";
  return text;
}

std::string dornet_program(std::size_t lines) {
  std::string text = "floor 0.02\n";
  std::size_t written = 1;
  for (std::size_t i = 0; written + 10 <= lines; ++i) {
    text += "seek s" + std::to_string(i) + "\n"
            "  not    { thin, undistorted, mono }\n"
            "  toward { region(that_2019_growl) }\n"
            "  via    { rung spectral   at 0.45\n"
            "        >> rung annotation at 0.30\n"
            "        >> rung model      at 0.55 }\n"
            "  until  closure\n"
            "  otherwise decline\n"
            "  yield  found\n"
            "observe found as result\n";
    written += 10;
  }
  while (written++ < lines) text += "\n";
  return text;
}

// One construct with as many stages as lines that set a parameter of a
// stage it does not have, until the text holds `bytes` bytes.
std::string failing_program(std::size_t bytes) {
  std::string stages;
  std::string sets;
  for (std::size_t i = 0; 14 + stages.size() + sets.size() < bytes; ++i) {
    stages += "  stage s" + std::to_string(10000 + i) + "\n";
    sets += "  set gone.cutoff 1 at bar 2\n";
  }
  return "floor 0.02\nconstruct c from track(x) {\n" + stages + sets + "}\n";
}

void BM_KeltraCheckManyFailingLines(benchmark::State& state) {
  const std::string text = failing_program(428 * 1024);
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    const KeltraParse parsed = parse_keltra(text);
    const sorvani::CheckReport report = check_keltra(std::get<KeltraProgram>(parsed), kRenderResolution);
    const std::string reply = sorvani::write_json_reply(report);
    reply_bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = double(reply_bytes);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_KeltraParseAndCheck(benchmark::State& state) {
  const std::string text = keltra_program(10000);
  for (auto _ : state) {
    const KeltraParse parsed = parse_keltra(text);
    if (!std::holds_alternative<KeltraProgram>(parsed)) {
      state.SkipWithError("the program did not parse");
      return;
    }
    const sorvani::CheckReport report = check_keltra(std::get<KeltraProgram>(parsed), kRenderResolution);
    if (!report.accepted) state.SkipWithError("the program was refused");
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_KeltraParse(benchmark::State& state) {
  const std::string text = keltra_program(10000);
  for (auto _ : state) benchmark::DoNotOptimize(parse_keltra(text));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_DornetParseAndCheck(benchmark::State& state) {
  const std::string text = dornet_program(10000);
  for (auto _ : state) {
    const DornetParse parsed = parse_dornet(text);
    benchmark::DoNotOptimize(check_dornet(std::get<DornetProgram>(parsed), 0.001));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

BENCHMARK(BM_KeltraParseAndCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeltraParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DornetParseAndCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeltraCheckManyFailingLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
