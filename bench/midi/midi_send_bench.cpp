// How late the "midi-out" thread sends: a set's clock at 174 BPM (24
// pulses a beat) handed over as one schedule, sent to the recording port,
// and each message's wall-clock send time minus its due time. Reports p50,
// p99 and max in microseconds. The set lasts MIDI_BENCH_SECONDS (600, ten
// minutes, when unset); tools/bench/midi_send_latency.sh runs it idle and
// with every core busy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/recording_port.h"

namespace sorvani::midi {
namespace {

double bench_seconds() {
  const char* text = std::getenv("MIDI_BENCH_SECONDS");
  return text ? std::max(1.0, std::atof(text)) : 600.0;
}

void BM_ClockSendMinusDue(benchmark::State& state) {
  const double seconds = bench_seconds();
  const double pulse_ms = 60000.0 / 174.0 / 24.0;
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("midi-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    auto port = std::make_shared<RecordingBackend>();
    auto out = start_midi_out(home, port);
    send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
    const std::int64_t start = wall_clock_ms() + 500;
    std::vector<TimedMessage> schedule;
    for (std::int64_t k = 0; k * pulse_ms < seconds * 1000.0; ++k) {
      schedule.push_back({start + std::llround(static_cast<double>(k) * pulse_ms), {0xF8}});
    }
    const std::size_t count = schedule.size();
    send_midi_command(*out, MidiCommand{MidiCommand::Schedule{std::move(schedule), {}}});
    while (port->messages().size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<RecordedMessage> sent = port->messages();
    std::vector<double> late_us;
    std::int64_t due_ms = 0;
    for (std::size_t i = 0; i < count; ++i) {
      due_ms = start + std::llround(static_cast<double>(i) * pulse_ms);
      late_us.push_back(static_cast<double>(sent[i].wall_ns - due_ms * 1'000'000) / 1000.0);
    }
    std::sort(late_us.begin(), late_us.end());
    auto at = [&](double q) { return late_us[static_cast<std::size_t>(q * (late_us.size() - 1))]; };
    state.counters["messages"] = static_cast<double>(count);
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = late_us.back();
    state.counters["min_us"] = late_us.front();
  }
  std::filesystem::remove_all(home);
}

BENCHMARK(BM_ClockSendMinusDue)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace sorvani::midi

BENCHMARK_MAIN();
