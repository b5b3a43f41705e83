#pragma once
// The MIDI output library behind one interface: the studio runs on RtMidi
// (ALSA sequencer); tests and benchmarks on a recording port.
//
// Failures are texts the status shows the producer, worded as the browser
// expects them whatever the library underneath says.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"

namespace sorvani::midi {

// One open output. Only the "midi-out" thread holds one.
class MidiConnection {
 public:
  virtual ~MidiConnection() = default;
  // One message of one to three bytes; failure: the library's reason.
  virtual Status send(std::span<const std::uint8_t> bytes) = 0;
  // Silences the device (All Notes Off on every channel) and closes it.
  virtual void reset_and_close() = 0;
};

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  // The output ports' names, in the library's order; failure: its text.
  // Safe from any thread (the status route lists on the blocking pool).
  virtual Result<std::vector<std::string>> list_outputs() = 0;
  // Connects to the output at `index` of a listing that gave `name`.
  // Failure: the reason only ("invalid port", ...); the thread adds
  // "cannot open <name>: ".
  virtual Result<std::unique_ptr<MidiConnection>> open(std::size_t index,
                                                       const std::string& name) = 0;
};

// The ALSA sequencer through RtMidi.
std::shared_ptr<MidiBackend> make_rtmidi_backend();

// The backend the studio uses: the recording port when
// SORVANI_MIDI_RECORDING names its log file (recording_port.h), else RtMidi.
std::shared_ptr<MidiBackend> backend_from_environment();

}  // namespace sorvani::midi
