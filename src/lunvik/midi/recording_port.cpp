/*
 * Stands in for a MIDI device by keeping what it is handed. A connection passes its bytes and its
 * open and close events to the backend, which stamps each message, keeps it in memory and, when a
 * log file is configured, queues a copy for the writer thread. The backend's mutex guards options,
 * messages and port events together, so the setters can change ports and failures while another
 * thread sends. The log has its own mutex, taken inside the backend's when a message is recorded
 * and never the other way round.
 */
#include "lunvik/midi/recording_port.h"

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "base/fs/fs.h"
#include "lunvik/midi/mapping.h"

namespace sorvani::midi {
namespace {

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
std::int64_t wall_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class RecordingConnection final : public MidiConnection {
 public:
  RecordingConnection(RecordingBackend& backend, std::string port)
      : backend_(backend), port_(std::move(port)) {
    backend_.note_port_event("open " + port_);
  }
  ~RecordingConnection() override { reset_and_close(); }

  Status send(std::span<const std::uint8_t> bytes) override { return backend_.record(port_, bytes); }

  // Takes effect once. The destructor calls it too, so an explicit close followed by destruction
  // still leaves one run of note-offs and one close event.
  void reset_and_close() override {
    if (closed_) return;
    closed_ = true;
    // Controller 123 (0x7B), all notes off, goes to each of the sixteen channels, with status
    // bytes B0 to BF. A refused send is ignored, so the close event is noted either way.
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
      const std::uint8_t all_notes_off[3] = {static_cast<std::uint8_t>(0xB0 | channel), 0x7B, 0x00};
      (void)backend_.record(port_, all_notes_off);
    }
    backend_.note_port_event("close " + port_);
  }

 private:
  RecordingBackend& backend_;  // outlives its connections: the thread holds both
  std::string port_;
  bool closed_ = false;
};

// Empty names are dropped and blanks are kept: "A,, B" gives "A" and " B". An empty text gives an
// empty list.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    if (!name.empty()) names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return names;
}

std::string recording_line(const RecordedMessage& message) {
  return std::to_string(message.steady_ns) + " " + std::to_string(message.wall_ns) + " " +
         midi_bytes_text(message.bytes) + "\n";
}

}  // namespace

// The log file's writer: the sender hands it each message and goes on; the
// writer's thread appends what has gathered in one write.
class RecordingLog {
 public:
  RecordingLog(std::filesystem::path file, std::function<void()> before_write)
      : file_(std::move(file)), before_write_(std::move(before_write)), thread_([this] { run(); }) {}
  // The flag is set under the mutex so that the writer cannot miss it between testing its
  // condition and going to sleep. The join then waits until the queue has been written.
  ~RecordingLog() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

  void add(const RecordedMessage& message) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(message);
    }
    ready_.notify_one();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "midi-recording");
    std::vector<RecordedMessage> taken;
    while (true) {
      {
        std::unique_lock lock(mutex_);
        // Closing with messages still queued does not end the thread yet: it writes them, comes
        // back here and leaves on finding the queue empty.
        ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing, everything written
        // The swap takes the whole batch in constant time, so the lock is not held while lines are
        // formatted or written, and add() has little to wait for.
        taken.swap(queue_);
      }
      std::string lines;
      for (const RecordedMessage& message : taken) lines += recording_line(message);
      taken.clear();
      // Called with no lock held: a hook that blocks here leaves add() free to queue more, which
      // goes out in the next write.
      if (before_write_) before_write_();
      (void)fs::append_to_file(file_, lines);
    }
  }

  std::filesystem::path file_;
  std::function<void()> before_write_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<RecordedMessage> queue_;
  bool closing_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

RecordingBackend::RecordingBackend(RecordingOptions options) : options_(std::move(options)) {
  if (options_.log_file) {
    log_ = std::make_unique<RecordingLog>(*options_.log_file, options_.before_log_write);
  }
}

// Defined in this file because destroying log_ needs the complete RecordingLog type, which the
// header only declares.
RecordingBackend::~RecordingBackend() = default;

Result<std::vector<std::string>> RecordingBackend::list_outputs() {
  std::lock_guard lock(mutex_);
  if (options_.list_error) return fail(*options_.list_error);
  return options_.ports;
}

Result<std::unique_ptr<MidiConnection>> RecordingBackend::open(std::size_t index,
                                                               const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    if (options_.open_error) return fail(*options_.open_error);
    // Index and name must both match the current list: with ports A and B, index 1 with name "A"
    // is refused. This also catches an index that went stale when set_ports replaced the list.
    if (index >= options_.ports.size() || options_.ports[index] != name) return fail("invalid port");
  }
  // Made after the lock is released: the connection's constructor notes its open event, which
  // takes the same non-recursive mutex and would deadlock.
  return std::unique_ptr<MidiConnection>(std::make_unique<RecordingConnection>(*this, name));
}

Status RecordingBackend::record(const std::string& port, std::span<const std::uint8_t> bytes) {
  // Both clocks are read before the lock is taken, so waiting for a reader that is copying the
  // messages does not shift the recorded times.
  RecordedMessage message{steady_now_ns(), wall_now_ns(), {bytes.begin(), bytes.end()}, port};
  std::lock_guard lock(mutex_);
  if (options_.refuse_sends) return fail("sending non-sysex message failed");
  // Queued under the backend's lock, so the file has the same order as messages_. It must come
  // before the move below, which empties the message. A refused message reaches neither.
  if (log_) log_->add(message);
  messages_.push_back(std::move(message));
  return ok_status();
}

void RecordingBackend::note_port_event(std::string event) {
  std::lock_guard lock(mutex_);
  port_events_.push_back(std::move(event));
}

std::vector<RecordedMessage> RecordingBackend::messages() const {
  std::lock_guard lock(mutex_);
  return {messages_.begin(), messages_.end()};
}

std::size_t RecordingBackend::message_count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

std::vector<std::string> RecordingBackend::port_events() const {
  std::lock_guard lock(mutex_);
  return port_events_;
}

void RecordingBackend::set_ports(std::vector<std::string> ports) {
  std::lock_guard lock(mutex_);
  options_.ports = std::move(ports);
}

void RecordingBackend::set_list_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  options_.list_error = std::move(error);
}

void RecordingBackend::set_refuse_sends(bool refuse) {
  std::lock_guard lock(mutex_);
  options_.refuse_sends = refuse;
}

void RecordingBackend::set_open_error(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  options_.open_error = std::move(reason);
}

std::shared_ptr<RecordingBackend> recording_backend_from_environment() {
  const char* log_file = std::getenv("SORVANI_MIDI_RECORDING");
  if (!log_file || !*log_file) return nullptr;
  RecordingOptions options;
  options.log_file = std::filesystem::path(log_file);
  // A variable that is set but empty gives a backend without ports, whereas an unset one leaves
  // the default list.
  if (const char* ports = std::getenv("SORVANI_MIDI_PORTS")) options.ports = split_names(ports);
  return std::make_shared<RecordingBackend>(std::move(options));
}

}  // namespace sorvani::midi
