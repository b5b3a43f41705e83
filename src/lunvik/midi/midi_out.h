#pragma once
// The MIDI output of the studio: the handle the studio state keeps for the
// life of the process, and the "midi-out" thread behind it.
//
// One operating-system thread owns the port. Everything else hands it
// commands (send_midi_command) and reads what it reports (OutStatus). The
// thread keeps the timed messages in due order and sends each when the wall
// clock (CLOCK_REALTIME) reaches its microsecond; it waits for commands on
// a semaphore measured on the steady clock, at most 50 ms at a time, so a
// step of the wall clock is seen within that. It runs SCHED_FIFO where the
// system grants it and never waits for a lock another thread holds while it
// has a message to send (CommandChannel, StatusBoard).
//
// The records of MidiOut each sit behind a mutex of their own; a caller
// takes one alone, copies or replaces, and lets go: never two at once and
// never across a wait.

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "lunvik/midi/backend.h"
#include "lunvik/midi/midi_records.h"

namespace sorvani::midi {

// A value behind a mutex of its own.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `change` on the value under the lock and returns what it returns.
  template <class F>
  auto update(F&& change) {
    std::lock_guard lock(mutex_);
    return change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The unbounded command channel of the thread: sending never waits, and
// neither does the thread. Senders queue under a mutex the thread only ever
// tries: a sender preempted on a busy core while it held the queue would
// otherwise keep the real-time thread, and every pulse after it, waiting
// until the scheduler ran that sender again. A sender posts a semaphore
// once it lets go, which wakes the thread; one that found the queue held
// takes it on its next look.
class CommandChannel {
 public:
  CommandChannel();
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  void send(MidiCommand command);
  // Ends the thread once it has taken what was sent before.
  void close();

  // True once the thread has handled every command sent so far and made a
  // pass over the messages then due (tests wait on it).
  bool settled() const;
  // Called by the thread after each such pass.
  void note_pass();

  enum class Receive { Command, TimedOut, Closed };
  // Waits for a command at most `wait` on the steady clock; never for a
  // sender that holds the queue.
  Receive receive(MidiCommand& command, std::chrono::steady_clock::duration wait);

  // For tests: run by every send while it holds the queue, to hold it.
  void hold_senders_with(std::function<void()> hold);

 private:
  // The front command, or the end, when the queue is free and has either.
  std::optional<Receive> try_take(MidiCommand& command);

  std::mutex mutex_;  // the senders'; the thread only tries it
  std::deque<MidiCommand> queue_;
  bool closed_ = false;
  std::function<void()> hold_;
  sem_t wake_{};  // posted once by each send and by close
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> taken_{0};   // written by the thread only
  std::atomic<std::uint64_t> passed_{0};  // taken_ as of the thread's last pass
};

// The thread's status: the record behind a mutex of its own, and beside it
// the count of messages sent, which the thread adds to without a lock, so
// that a reader preempted while it copies the record cannot hold up a
// message (only a port change or a failure takes the mutex).
class StatusBoard {
 public:
  // The record with the count as of now.
  OutStatus copy() const {
    OutStatus status = record_.copy();
    status.sent = sent_.load();
    return status;
  }
  // Changes the record under its mutex; its `sent` is not the count.
  template <class F>
  auto update(F&& change) {
    return record_.update(std::forward<F>(change));
  }
  void count_sent() { sent_.fetch_add(1); }

 private:
  Guarded<OutStatus> record_;
  std::atomic<std::uint64_t> sent_{0};
};

// The handle of the MIDI output. Made once by start_midi_out and never
// replaced; the thread ends (resetting and closing the port) when the
// handle goes.
struct MidiOut {
  MidiOut() = default;
  MidiOut(const MidiOut&) = delete;
  MidiOut& operator=(const MidiOut&) = delete;
  ~MidiOut();

  std::filesystem::path settings_path;  // <home>/.sorvani/midi.json
  std::shared_ptr<StatusBoard> status = std::make_shared<StatusBoard>();
  std::shared_ptr<CommandChannel> commands = std::make_shared<CommandChannel>();
  Guarded<Settings> settings;
  // Held by a change of the settings across putting them in force and
  // saving them, so two changes close together leave midi.json holding the
  // one in force: otherwise the first save could land after the second.
  std::mutex settings_change;
  Guarded<MidiTransport> transport;
  Guarded<ScheduledClock> clock;
  // The library the thread sends through; the routes list ports with it.
  std::shared_ptr<MidiBackend> backend;

  std::thread thread;  // "midi-out"; not running when it could not start
};

// The path of midi.json under the studio's home.
std::filesystem::path midi_settings_path(const std::filesystem::path& home);

// Reads midi.json, starts the "midi-out" thread over `backend` and tells it
// to open the saved port. Never fails: a thread that cannot start leaves
// the output silent (commands go nowhere, the status stays as it began).
std::shared_ptr<MidiOut> start_midi_out(const std::filesystem::path& home,
                                        std::shared_ptr<MidiBackend> backend);
// The same over the backend the environment chooses (backend.h).
std::shared_ptr<MidiOut> start_midi_out(const std::filesystem::path& home);

// Hands the thread a command; never waits. Dropped when the thread is gone.
void send_midi_command(MidiOut& out, MidiCommand command);

// Stop (FC 00 00, sent as the single byte FC) then All Notes Off on eight
// channels from `first_channel` (1 to 16, wrapping after 16): 27 bytes for
// a SendNow command.
Bytes stop_and_silence(std::uint8_t first_channel);

// The wall clock in whole milliseconds since the Unix epoch (0 before it).
std::int64_t wall_clock_ms();
// The same in whole microseconds, the unit of a timed message.
std::int64_t wall_clock_us();

// The longest the thread waits for a command before it looks at the clock
// again.
inline constexpr std::chrono::milliseconds kLongestWait{50};

// How long before a message falls due the thread stops sleeping, to spin
// the rest of the wait: a wake-up comes late by the time the scheduler
// and the core take to resume it, but a spin ends on the moment.
inline constexpr std::chrono::microseconds kWakeAhead{500};

// How long the thread waits for a command when the front message is due at
// `due_us` and the wall clock reads `now_ns`: until kWakeAhead before it
// falls due, at most kLongestWait, nothing from then on. Never nothing for
// a message far off, whatever its time (a saturated one among them), which
// would spin.
std::chrono::steady_clock::duration wait_before_due(std::int64_t due_us, std::int64_t now_ns);

}  // namespace sorvani::midi
