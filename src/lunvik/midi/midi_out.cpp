#include "lunvik/midi/midi_out.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <string>
#include <system_error>
#include <variant>

#include "base/log/log.h"
#include "lunvik/midi/settings_store.h"

namespace sorvani::midi {
namespace {

using Steady = std::chrono::steady_clock;

// The wall clock in nanoseconds since the epoch; 0 before it.
std::int64_t wall_clock_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The thread's own state: nothing else touches it.
struct OutputThread {
  std::shared_ptr<CommandChannel> commands;
  std::shared_ptr<StatusBoard> status;
  std::shared_ptr<MidiBackend> backend;
  std::deque<TimedMessage> pending;
  std::unique_ptr<MidiConnection> connection;
  std::int64_t last_taken = std::numeric_limits<std::int64_t>::min();

  // Sends one message on the open port; the failure text when it fails.
  std::optional<std::string> send(const Bytes& bytes) {
    if (bytes.empty()) return std::string("message to be sent must not be empty");
    if (bytes.size() > 3) return std::string("non-sysex message must not be longer than 3 bytes");
    if (Status sent = connection->send(bytes); !sent) return sent.error().message;
    return std::nullopt;
  }

  void send_due(std::int64_t now_us) {
    while (!pending.empty() && pending.front().at_us <= now_us) {
      TimedMessage message = std::move(pending.front());
      pending.pop_front();
      last_taken = message.at_us;
      if (!connection) continue;
      if (std::optional<std::string> failure = send(message.bytes)) {
        status->update([&](OutStatus& s) { s.error = std::move(failure); });
      } else {
        status->count_sent();
      }
    }
  }

  void close_port() {
    if (!connection) return;
    connection->reset_and_close();
    connection.reset();
  }

  void handle(MidiCommand::Port& command) {
    close_port();
    // Held to the end, listing and opening included, so a reader sees the
    // old state or the new one.
    status->update([&](OutStatus& s) {
      s.open.reset();
      s.error.reset();
      if (!command.port) return;
      const std::string& name = *command.port;
      Result<std::vector<std::string>> listed = backend->list_outputs();
      std::size_t index = 0;
      if (listed) {
        index = static_cast<std::size_t>(std::find(listed->begin(), listed->end(), name) -
                                         listed->begin());
      }
      if (!listed || index == listed->size()) {
        s.error = "there is no MIDI output " + name + " now";
        return;
      }
      Result<std::unique_ptr<MidiConnection>> opened = backend->open(index, name);
      if (!opened) {
        s.error = "cannot open " + name + ": " + opened.error().message;
        return;
      }
      connection = std::move(*opened);
      s.open = name;
    });
  }

  void handle(MidiCommand::Schedule& command) {
    std::vector<TimedMessage>& messages = command.messages;
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.at_us < b.at_us; });
    // Nothing already taken goes out twice.
    const auto fresh = std::find_if(messages.begin(), messages.end(), [&](const TimedMessage& m) {
      return m.at_us > last_taken;
    });
    pending.assign(std::make_move_iterator(fresh), std::make_move_iterator(messages.end()));
    if (command.problem) status->update([&](OutStatus& s) { s.error = std::move(command.problem); });
  }

  void handle(MidiCommand::SendNow& command) {
    pending.clear();
    last_taken = std::numeric_limits<std::int64_t>::min();
    if (!connection) return;
    const Bytes& bytes = command.bytes;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
      const std::size_t end = std::min(bytes.size(), at + 3);
      Bytes group(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end));
      if (group.front() == 0xFC) group.resize(1);
      // A group the output refuses is skipped without a word.
      if (!send(group)) status->count_sent();
    }
  }

  // How long to wait for a command: until a little before the front
  // message falls due.
  Steady::duration wait() const {
    if (pending.empty()) return kLongestWait;
    return wait_before_due(pending.front().at_us, wall_clock_ns());
  }

  // After a wait that ended on time-out: when the front message is near,
  // spin the rest of the way to its due moment, so it leaves as its
  // microsecond begins rather than as late as the scheduler wakes the
  // thread (up to milliseconds on an idle machine, whose cores sleep
  // deeply). The spin is kWakeAhead at most, a few per cent of a core at
  // a clock's 24 pulses a beat.
  void finish_wait() const {
    if (pending.empty()) return;
    const std::int64_t due_us = pending.front().at_us;
    std::int64_t now_ns = wall_clock_ns();
    if (due_us > now_ns / 1000 + 1'000'000) return;  // far off: no product that overflows
    const std::int64_t due_ns = std::max<std::int64_t>(due_us, 0) * 1000;
    if (due_ns - now_ns > std::chrono::nanoseconds(kWakeAhead).count()) return;  // sleep again
    // No pause instruction in the loop: a virtual machine's host takes a
    // run of them for a spin on a lock and gives the core away for
    // milliseconds.
    while (now_ns < due_ns) now_ns = wall_clock_ns();
  }

  void run() {
    MidiCommand command;
    while (true) {
      send_due(wall_clock_us());
      commands->note_pass();
      const CommandChannel::Receive got = commands->receive(command, wait());
      if (got == CommandChannel::Receive::Closed) break;
      if (got == CommandChannel::Receive::TimedOut) {
        finish_wait();
        continue;
      }
      std::visit([this](auto& c) { handle(c); }, command.value);
    }
    pending.clear();
    close_port();
  }
};

// A clock pulse is due every 14 ms at 174 BPM and a late one is heard as a
// wobble: the thread asks for real-time scheduling where the system grants
// it (root, CAP_SYS_NICE or an RLIMIT_RTPRIO), so busy cores do not keep it
// waiting. Returns 0, or the reason it was refused.
int ask_for_real_time() {
  sched_param param{};
  param.sched_priority = 10;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// Refused, the thread runs as an ordinary one, and the log says so (once:
// a studio starts its output once).
void note_no_real_time(int reason) {
  log::get("sorvani")->warn(
      "the MIDI output runs without real-time priority ({}): its clock can be late while the "
      "machine is busy",
      std::generic_category().message(reason));
}

void run_output_thread(std::shared_ptr<OutputThread> thread) {
  pthread_setname_np(pthread_self(), "midi-out");
  if (const int refused = ask_for_real_time(); refused != 0) note_no_real_time(refused);
  try {
    thread->run();
  } catch (const std::exception& e) {
    log::get("sorvani")->error("the MIDI output stopped: {}", e.what());
  } catch (...) {
    log::get("sorvani")->error("the MIDI output stopped");
  }
}

// The moment `wait` from now on CLOCK_MONOTONIC, the steady clock's, so a
// step of the wall clock cannot stretch a wait.
timespec monotonic_deadline(Steady::duration wait) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t ns = now.tv_nsec + std::chrono::nanoseconds(wait).count();
  now.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  now.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return now;
}

}  // namespace

Steady::duration wait_before_due(std::int64_t due_us, std::int64_t now_ns) {
  // Far off (a saturated time among them): no nanosecond product that
  // could overflow into a wait of nothing, which would spin.
  if (due_us > now_ns / 1000 + 1'000'000) return kLongestWait;
  const std::int64_t ahead_ns =
      std::max<std::int64_t>(due_us, 0) * 1000 - now_ns - std::chrono::nanoseconds(kWakeAhead).count();
  // Measured to the nanosecond; the thread spins the last kWakeAhead, so
  // the front goes out as its microsecond begins.
  return std::clamp<Steady::duration>(std::chrono::nanoseconds(ahead_ns), Steady::duration::zero(),
                                      kLongestWait);
}

CommandChannel::CommandChannel() { sem_init(&wake_, 0, 0); }

CommandChannel::~CommandChannel() { sem_destroy(&wake_); }

void CommandChannel::send(MidiCommand command) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (hold_) hold_();
    queue_.push_back(std::move(command));
    sent_.fetch_add(1);
  }
  sem_post(&wake_);
}

void CommandChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  sem_post(&wake_);
}

void CommandChannel::hold_senders_with(std::function<void()> hold) {
  std::lock_guard lock(mutex_);
  hold_ = std::move(hold);
}

std::optional<CommandChannel::Receive> CommandChannel::try_take(MidiCommand& command) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return std::nullopt;  // a sender has it, and posts when it lets go
  if (!queue_.empty()) {
    command = std::move(queue_.front());
    queue_.pop_front();
    taken_.fetch_add(1);
    return Receive::Command;
  }
  if (closed_) return Receive::Closed;
  return std::nullopt;
}

CommandChannel::Receive CommandChannel::receive(MidiCommand& command, Steady::duration wait) {
  const timespec deadline = monotonic_deadline(wait);
  while (true) {
    if (std::optional<Receive> got = try_take(command)) return *got;
    // A post left over from a command already taken only brings the thread
    // round once more. Anything but a post or an interruption ends the
    // wait (the deadline passed), with one more look.
    if (sem_clockwait(&wake_, CLOCK_MONOTONIC, &deadline) != 0 && errno != EINTR) {
      return try_take(command).value_or(Receive::TimedOut);
    }
  }
}

bool CommandChannel::settled() const { return passed_.load() == sent_.load(); }

void CommandChannel::note_pass() { passed_.store(taken_.load()); }

MidiOut::~MidiOut() {
  commands->close();
  if (thread.joinable()) thread.join();
}

std::filesystem::path midi_settings_path(const std::filesystem::path& home) {
  return home / ".sorvani" / "midi.json";
}

std::shared_ptr<MidiOut> start_midi_out(const std::filesystem::path& home,
                                        std::shared_ptr<MidiBackend> backend) {
  auto out = std::make_shared<MidiOut>();
  out->settings_path = midi_settings_path(home);
  const Settings settings = load_midi_settings(out->settings_path);
  out->settings.set(settings);
  out->backend = backend;
  auto thread = std::make_shared<OutputThread>();
  thread->commands = out->commands;
  thread->status = out->status;
  thread->backend = std::move(backend);
  try {
    out->thread = std::thread(run_output_thread, std::move(thread));
  } catch (const std::exception& e) {
    log::get("sorvani")->error("the MIDI output could not start: {}", e.what());
    out->commands->close();
  }
  send_midi_command(*out, MidiCommand{MidiCommand::Port{settings.port}});
  return out;
}

std::shared_ptr<MidiOut> start_midi_out(const std::filesystem::path& home) {
  return start_midi_out(home, backend_from_environment());
}

void send_midi_command(MidiOut& out, MidiCommand command) { out.commands->send(std::move(command)); }

Bytes stop_and_silence(std::uint8_t first_channel) {
  Bytes bytes = {0xFC, 0x00, 0x00};
  for (int k = 0; k < 8; ++k) {
    const int channel = (first_channel - 1 + k) & 0x0F;
    bytes.push_back(static_cast<std::uint8_t>(0xB0 + channel));
    bytes.push_back(0x7B);
    bytes.push_back(0x00);
  }
  return bytes;
}

std::int64_t wall_clock_ms() { return wall_clock_ns() / 1'000'000; }

std::int64_t wall_clock_us() { return wall_clock_ns() / 1000; }

}  // namespace sorvani::midi
