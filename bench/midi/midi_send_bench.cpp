// How late the "midi-out" thread sends: a set's clock at 174 BPM (24
// pulses a beat, one every 14.368 ms) scheduled as the studio schedules it
// (build_schedule over a set of that tempo), sent to the recording port,
// and each pulse's wall-clock send time minus the moment the pulse falls
// on, exact to the nanosecond (not the time the schedule rounded it to).
// Reports p50, p99 and max in microseconds. The set lasts
// MIDI_BENCH_SECONDS (600, ten minutes, when unset);
// tools/bench/midi_send_latency.sh runs it idle and with its CPU list busy.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/recording_port.h"
#include "lunvik/midi/schedule.h"

namespace sorvani::midi {
namespace {

constexpr double kTempo = 174;
constexpr std::uint32_t kRate = 48000;

double bench_seconds() {
  const char* text = std::getenv("MIDI_BENCH_SECONDS");
  return text ? std::max(1.0, std::atof(text)) : 600.0;
}

SetLayout clock_only_set(double seconds) {
  SetLayout layout;
  layout.tempo = kTempo;
  layout.sample_rate = kRate;
  layout.bar_frames = kRate * 240.0 / kTempo;
  layout.length = seconds * kRate;
  return layout;
}

void BM_ClockSendMinusExactDue(benchmark::State& state) {
  const double seconds = bench_seconds();
  const double pulse_ns = 60e9 / kTempo / 24.0;
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("midi-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    auto port = std::make_shared<RecordingBackend>();
    auto out = start_midi_out(home, port);
    send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
    // Bar 1 sounds half a second from now; its pulses fall between milliseconds.
    const SetClock clock{true, 1.0, wall_clock_ms() + 500};
    MidiMap map;
    map.clock = true;
    PlannedSchedule planned =
        build_schedule(clock, ScheduledClock{}, clock_only_set(seconds), {}, map, wall_clock_us());
    const std::size_t count = planned.messages.size();
    send_midi_command(*out, MidiCommand{MidiCommand::Schedule{std::move(planned.messages), {}}});
    while (port->message_count() < count) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<RecordedMessage> sent = port->messages();
    std::vector<double> late_us;
    const double bar_one_ns = static_cast<double>(clock.at_ms) * 1e6;
    for (const RecordedMessage& message : sent) {
      if (message.bytes != Bytes{0xF8}) continue;
      const double due_ns = bar_one_ns + static_cast<double>(late_us.size()) * pulse_ns;
      late_us.push_back((static_cast<double>(message.wall_ns) - due_ns) / 1000.0);
    }
    std::sort(late_us.begin(), late_us.end());
    auto at = [&](double q) { return late_us[static_cast<std::size_t>(q * (late_us.size() - 1))]; };
    state.counters["pulses"] = static_cast<double>(late_us.size());
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = late_us.back();
    state.counters["min_us"] = late_us.front();
  }
  std::filesystem::remove_all(home);
}

BENCHMARK(BM_ClockSendMinusExactDue)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace sorvani::midi

BENCHMARK_MAIN();
