// How late the "midi-out" thread sends: a set's clock at 174 BPM (24
// pulses a beat, one every 14.368 ms) scheduled as the studio schedules it
// (build_schedule over a set of that tempo), sent to the recording port,
// and each pulse's wall-clock send time minus the moment the pulse falls
// on, exact to the nanosecond (not the time the schedule rounded it to).
// Reports p50, p99 and max in microseconds, and the thread's CPU time
// over the set's wall time (cpu_share, 0.01 is 1 % of one core), and
// whether the thread ran SCHED_FIFO (fifo, 1 when it did). The set lasts
// MIDI_BENCH_SECONDS (600, ten minutes, when unset);
// tools/bench/midi_send_latency.sh runs it idle and with its CPU list busy.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

// The /proc folder of this process's thread named "midi-out"; empty when
// there is none.
std::filesystem::path midi_out_task() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "midi-out") return task.path();
  }
  return {};
}

// The CPU seconds (user and system) of the "midi-out" thread; 0 when there
// is none.
double midi_out_cpu_seconds() {
  const std::filesystem::path task = midi_out_task();
  if (task.empty()) return 0;
  std::ifstream stat(task / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the name in parentheses: state is the 3rd, utime the 14th.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int k = 3; k <= 15 && rest >> field; ++k) {
    if (k == 14) utime = std::stod(field);
    if (k == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// 1 when the "midi-out" thread runs SCHED_FIFO, else 0: a figure taken
// from an ordinary thread says nothing of the studio's clock.
double midi_out_runs_fifo() {
  const std::filesystem::path task = midi_out_task();
  if (task.empty()) return 0;
  const pid_t tid = static_cast<pid_t>(std::stol(task.filename().string()));
  return ::sched_getscheduler(tid) == SCHED_FIFO ? 1 : 0;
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
    std::int64_t last_due_us = 0;
    for (const TimedMessage& m : planned.messages) last_due_us = std::max(last_due_us, m.at_us);
    // Let the thread start and name itself before its CPU time is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpu_before = midi_out_cpu_seconds();
    state.counters["fifo"] = midi_out_runs_fifo();
    const auto wall_before = std::chrono::steady_clock::now();
    send_midi_command(*out, MidiCommand{MidiCommand::Schedule{std::move(planned.messages), {}}});
    // Nothing reads the port while the set plays: a reader preempted while
    // it holds the port's lock would hold up the thread's next message.
    std::this_thread::sleep_for(std::chrono::microseconds(last_due_us - wall_clock_us()));
    while (port->message_count() < count) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu_seconds = midi_out_cpu_seconds() - cpu_before;
    const double wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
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
    state.counters["cpu_share"] = cpu_seconds / wall_seconds;
  }
  std::filesystem::remove_all(home);
}

BENCHMARK(BM_ClockSendMinusExactDue)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace sorvani::midi

BENCHMARK_MAIN();
