#pragma once
// A MIDI backend that records instead of sending: each message with the
// steady-clock and wall-clock times at which the output thread handed it
// over. Tests and benchmarks use it in process; a studio under test uses it
// when SORVANI_MIDI_RECORDING names a file, to which every message is
// appended as one line "<steady ns> <wall ns> <hex bytes>" (bytes as
// upper-case pairs separated by blanks), and SORVANI_MIDI_PORTS lists the
// port names it offers, separated by commas ("Recording Port" when unset).
//
// The file is written by a thread of the backend's own, never by the one
// that sends: a real port's send takes microseconds, and a disk write on
// the sending thread would make every message after it late. The backend's
// end writes what is left.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lunvik/midi/backend.h"

namespace sorvani::midi {

struct RecordedMessage {
  std::int64_t steady_ns = 0;  // std::chrono::steady_clock
  std::int64_t wall_ns = 0;    // CLOCK_REALTIME
  std::vector<std::uint8_t> bytes;
  std::string port;
};

struct RecordingOptions {
  std::vector<std::string> ports = {"Recording Port"};
  // When set, listing the ports fails with this text.
  std::optional<std::string> list_error;
  // When set, every message is also appended to this file.
  std::optional<std::filesystem::path> log_file;
  // Sends fail while this is true (the device refuses the message).
  bool refuse_sends = false;
  // When set, opening a port fails with this reason.
  std::optional<std::string> open_error;
  // Called on the log file's thread before each write (a test holds the
  // writer with it to see that sending does not wait for the file).
  std::function<void()> before_log_write;
};

class RecordingLog;

class RecordingBackend final : public MidiBackend {
 public:
  explicit RecordingBackend(RecordingOptions options = {});
  ~RecordingBackend() override;

  Result<std::vector<std::string>> list_outputs() override;
  Result<std::unique_ptr<MidiConnection>> open(std::size_t index,
                                               const std::string& name) override;

  // Everything sent so far, in order, on every connection.
  std::vector<RecordedMessage> messages() const;
  // How many: cheap to poll while the thread sends (messages() copies
  // them all under the lock the thread records under).
  std::size_t message_count() const;
  // The ports opened and closed so far, as "open <name>" / "close <name>".
  std::vector<std::string> port_events() const;
  void set_ports(std::vector<std::string> ports);
  void set_list_error(std::optional<std::string> error);
  void set_refuse_sends(bool refuse);
  void set_open_error(std::optional<std::string> reason);

  // Called by its connections.
  Status record(const std::string& port, std::span<const std::uint8_t> bytes);
  void note_port_event(std::string event);

 private:
  mutable std::mutex mutex_;
  RecordingOptions options_;
  // A deque: growing never moves what is held while the thread records.
  std::deque<RecordedMessage> messages_;
  std::vector<std::string> port_events_;
  std::unique_ptr<RecordingLog> log_;  // when options_.log_file is set
};

// The recording backend the environment asks for, or null.
std::shared_ptr<RecordingBackend> recording_backend_from_environment();

}  // namespace sorvani::midi
