#pragma once
// A studio whose MIDI output goes to a recording port that is chosen and
// open, with the set "beat" (one analysed track, a mix of its own) open in
// it, for the MIDI routes and the follower over real sockets.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lunvik/midi/mapping.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/recording_port.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"

namespace sorvani::testing {

// 300 BPM (a bar is 800 ms): deck a plays from bar 1 to bar 3, its gain at
// -6 dB from the start and its filter at 0.5 from bar 2.
inline constexpr std::string_view kBeatMix =
    "tempo 300\n"
    "deck a = \"amen.wav\"\n"
    "at bar 1 {\n  a: start at a.intro\n  a.gain: -6 dB\n}\n"
    "at bar 2 {\n  a.filter: 0.5\n}\n"
    "at bar 3 {\n  a: stop\n}\n";

struct MidiStudioOptions {
  bool follow = true;        // start the follower
  bool open_set = true;      // make and open the set "beat"
  std::filesystem::path home;  // empty: a fresh folder
};

class MidiStudio {
 public:
  explicit MidiStudio(MidiStudioOptions options = {});

  TestStudio& studio() { return *studio_; }
  midi::MidiOut& out() { return *out_; }
  midi::RecordingBackend& port() { return *backend_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path set_folder() const { return home_ / "sets" / "beat"; }

  // A browser request with the pairing token (a JSON body for POST).
  HttpReply request(std::string_view method, std::string_view target, std::string_view body = {});
  // Replaces the set's set.mix.
  void write_mix(std::string_view text);

 private:
  TempFolder folder_;
  std::filesystem::path home_;
  std::shared_ptr<midi::RecordingBackend> backend_;
  std::shared_ptr<midi::MidiOut> out_;
  std::unique_ptr<TestStudio> studio_;
};

// The wall clock now, in milliseconds since the Unix epoch.
std::int64_t midi_now_ms();

// Polls until `done` holds, for at most `seconds`.
bool midi_wait_until(const std::function<bool()>& done, double seconds = 20);

// Each message as upper-case hex pairs, one message a line.
std::string recorded_hex_lines(const std::vector<midi::RecordedMessage>& messages);

}  // namespace sorvani::testing
