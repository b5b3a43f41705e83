/*
 * Brings up a studio with its MIDI output on a recording port, and gives tests the means to send
 * it requests, change its mix and wait for what its threads do. The constructor fixes the order:
 * settings file, MIDI output, studio, open port, set, follower. The output object is shared
 * between the fixture and the studio, so a test sees the same state the routes act on. Since
 * messages arrive from another thread, tests poll with midi_wait_until before they read the port.
 */
#include "lunvik/midi_follow/support/midi_studio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lunvik/live/set_store.h"
#include "lunvik/midi/routes/midi_routes.h"
#include "support/programs.h"

namespace sorvani::testing {
namespace {

namespace stdfs = std::filesystem;

// 120 BPM from the track's start: an intro at bar 1, a drop at bar 2.
constexpr std::string_view kBeatTrack =
    R"({"id": "t1", "name": "t1", "file": "{FILE}", "hash": "0", "frames": 22050,)"
    R"( "sample_rate": 44100, "channels": 2, "analysis": {"version": 1, "seconds": 300.0,)"
    R"( "tempo": 120.0, "first_beat": 0.0, "grid_strength": 0.9,)"
    R"( "key": {"name": "A minor", "camelot": "8A", "confidence": 0.5}, "markers": [)"
    R"({"id": "intro", "kind": "intro", "group": "intro", "start_bar": 1, "end_bar": 2},)"
    R"({"id": "drop1", "kind": "drop", "group": "drop1", "start_bar": 2, "end_bar": 9}], "bars": []}})";

// Writes half a second of audio, matching the 22050 frames at 44100 Hz in the track's JSON, then
// the set's two files. Each file stream is a temporary that closes at the end of its statement, so
// the files are complete before the set is opened.
void make_beat_set(TestStudio& studio, const stdfs::path& folder) {
  stdfs::create_directories(folder / "audio");
  const stdfs::path wav = folder / "audio" / "amen.wav";
  EXPECT_TRUE(sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.5", "sine", "440"}));
  std::string track(kBeatTrack);
  track.replace(track.find("{FILE}"), 6, wav.string());
  std::ofstream(folder / "set.json") << R"({"name": "beat", "sample_rate": 44100, "tracks": [)" << track << "]}";
  std::ofstream(folder / "set.mix") << kBeatMix;
  Result<SetFile> opened = studio.state().subsystems.get<live::SetStore>().open_blocking("beat");
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
}

}  // namespace

MidiStudio::MidiStudio(MidiStudioOptions options)
    : home_(options.home.empty() ? folder_.path() : options.home) {
  const stdfs::path settings = midi::midi_settings_path(home_);
  stdfs::create_directories(settings.parent_path());
  std::ofstream(settings) << R"({"port": "Recording Port"})";
  backend_ = std::make_shared<midi::RecordingBackend>();
  out_ = midi::start_midi_out(home_, backend_);
  TestStudioOptions studio_options;
  studio_options.home = home_;
  studio_options.subsystems.add(out_);
  studio_ = std::make_unique<TestStudio>(std::move(studio_options));
  // The port opens on its own time, so the constructor waits for it; otherwise a test's first
  // messages could come before there is a port to record them.
  EXPECT_TRUE(midi_wait_until([&] { return out_->status->copy().open.has_value(); }))
      << "the recording port did not open";
  if (options.open_set) make_beat_set(*studio_, set_folder());
  if (options.follow) midi::start_midi_follow_task(studio_->shared_state());
}

// The body is sent with POST and PUT only; for other methods it is dropped.
HttpReply MidiStudio::request(std::string_view method, std::string_view target, std::string_view body) {
  if (method == "POST" || method == "PUT") return call(studio_->port(), method, target, json_headers(), body);
  return call(studio_->port(), method, target, bearer());
}

// Needs the set's folder to exist, since opening a stream creates no folders.
void MidiStudio::write_mix(std::string_view text) { std::ofstream(set_folder() / "set.mix") << text; }

std::int64_t midi_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Measures on the steady clock, so a change of the wall clock cannot stretch or cut the wait. The
// last check after the deadline catches a condition that came true during the final sleep, and
// asks once even for 0 seconds.
bool midi_wait_until(const std::function<bool()>& done, double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

std::string recorded_hex_lines(const std::vector<midi::RecordedMessage>& messages) {
  std::string text;
  for (const midi::RecordedMessage& m : messages) {
    text += midi::midi_bytes_text(m.bytes) + "\n";
  }
  return text;
}

}  // namespace sorvani::testing
