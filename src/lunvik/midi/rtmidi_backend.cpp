// The ALSA sequencer through RtMidi 5. RtMidi reports through a callback
// set on each object (so nothing is thrown or printed to standard error);
// its reasons are turned into the texts the browser shows for the same
// failures.

#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lunvik/midi/backend.h"
#include "lunvik/midi/recording_port.h"

namespace sorvani::midi {
namespace {

struct RtFailure {
  RtMidiError::Type type = RtMidiError::UNSPECIFIED;
  std::string text;
};

// Collects what an RtMidi object reports; warnings count as failures of
// the call that raised them.
struct RtReport {
  std::optional<RtFailure> failure;
  static void take(RtMidiError::Type type, const std::string& text, void* data) {
    auto* report = static_cast<RtReport*>(data);
    if (!report->failure) report->failure = RtFailure{type, text};
  }
};

// An RtMidiOut on ALSA with its report attached; null when the sequencer
// cannot be opened (no /dev/snd/seq).
struct RtOut {
  std::unique_ptr<RtReport> report = std::make_unique<RtReport>();
  std::unique_ptr<RtMidiOut> out;
};

// ALSA's own library prints its failures to standard error; the studio
// reports them through the status instead (the browser polls it every two
// seconds, which would fill the log with the same line).
void quiet_alsa_messages(const char*, int, const char*, int, const char*, ...) {}

// RtMidi prints a sequencer it cannot open to standard error before it
// throws; the status polls every two seconds, so the sequencer is tried
// first without it.
Status sequencer_reachable() {
  snd_seq_t* sequencer = nullptr;
  const int opened = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_OUTPUT, 0);
  if (opened < 0) return fail(std::string("the MIDI system cannot be reached: ") + snd_strerror(opened));
  snd_seq_close(sequencer);
  return ok_status();
}

Result<RtOut> make_out() {
  static const int quieted = snd_lib_error_set_handler(quiet_alsa_messages);
  (void)quieted;
  if (Status reachable = sequencer_reachable(); !reachable) return std::move(reachable).error();
  RtOut made;
  try {
    made.out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, "Sorvani Studio");
  } catch (const RtMidiError& e) {
    return fail("the MIDI system cannot be reached: " + e.getMessage());
  }
  made.out->setErrorCallback(&RtReport::take, made.report.get());
  return made;
}

class RtConnection final : public MidiConnection {
 public:
  explicit RtConnection(RtOut out) : out_(std::move(out)) {}
  ~RtConnection() override { reset_and_close(); }

  Status send(std::span<const std::uint8_t> bytes) override {
    if (!out_.out) return fail("sending non-sysex message failed");
    out_.report->failure.reset();
    out_.out->sendMessage(bytes.data(), bytes.size());
    if (out_.report->failure) return fail("sending non-sysex message failed");
    return ok_status();
  }

  void reset_and_close() override {
    if (!out_.out) return;
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
      const std::uint8_t all_notes_off[3] = {static_cast<std::uint8_t>(0xB0 | channel), 0x7B, 0x00};
      out_.out->sendMessage(all_notes_off, 3);
    }
    out_.out->closePort();
    out_.out.reset();
  }

 private:
  RtOut out_;
};

class RtBackend final : public MidiBackend {
 public:
  Result<std::vector<std::string>> list_outputs() override {
    Result<RtOut> made = make_out();
    if (!made) return std::move(made).error();
    std::vector<std::string> names;
    const unsigned count = made->out->getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(made->out->getPortName(i));
    if (made->report->failure && made->report->failure->type != RtMidiError::WARNING) {
      return fail(made->report->failure->text);
    }
    return names;
  }

  Result<std::unique_ptr<MidiConnection>> open(std::size_t index,
                                               const std::string& name) override {
    Result<RtOut> made = make_out();
    if (!made) return fail("could not create Windows MM MIDI output port");
    RtMidiOut& out = *made->out;
    // The port vanished (or the list moved) since it was listed.
    if (index >= out.getPortCount() || out.getPortName(static_cast<unsigned>(index)) != name) {
      return fail("invalid port");
    }
    made->report->failure.reset();
    out.openPort(static_cast<unsigned>(index), "Sorvani Studio out");
    if (const std::optional<RtFailure>& failure = made->report->failure) {
      if (failure->type == RtMidiError::INVALID_PARAMETER) return fail("invalid port");
      if (failure->text.find("Device or resource busy") != std::string::npos) {
        return fail("could not create Windows MM MIDI output port (MMSYSERR_ALLOCATED)");
      }
      return fail("could not create Windows MM MIDI output port");
    }
    return std::unique_ptr<MidiConnection>(std::make_unique<RtConnection>(std::move(*made)));
  }
};

}  // namespace

std::shared_ptr<MidiBackend> make_rtmidi_backend() { return std::make_shared<RtBackend>(); }

std::shared_ptr<MidiBackend> backend_from_environment() {
  if (std::shared_ptr<MidiBackend> recording = recording_backend_from_environment()) {
    return recording;
  }
  return make_rtmidi_backend();
}

}  // namespace sorvani::midi
