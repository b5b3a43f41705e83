#pragma once
// A small set for the set render's tests: three analysed tracks at 120 BPM
// (a bar is two seconds), their audio made in memory, and a source that
// counts what it decodes and fails for the broken one.

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>

#include "lunvik/set_render/set_render.h"
#include "records/live_set.h"

namespace sorvani::set_render::testing {

inline SetTrack analysed_track(std::string id, std::string file, double seconds) {
  SetTrack track;
  track.id = std::move(id);
  track.name = file.substr(0, file.find('.'));
  track.file = "/music/" + file;
  track.hash = track.id + "-hash";
  track.frames = static_cast<std::uint64_t>(seconds * 48000);
  track.sample_rate = 48000;
  track.channels = 2;
  Analysis analysis;
  analysis.seconds = seconds;
  analysis.tempo = 120;
  analysis.grid_strength = 1;
  analysis.key = {"A minor", "8A", 1};
  analysis.markers = {{"intro", "intro", "intro", 1, 9}};
  track.analysis = analysis;
  return track;
}

inline SetFile test_set() {
  SetFile set;
  set.name = "demo";
  set.sample_rate = 48000;
  set.tracks = {analysed_track("t1", "Silence.wav", 20), analysed_track("t2", "Tone.wav", 20),
                analysed_track("t3", "Broken.wav", 20)};
  return set;
}

struct CountingSource {
  std::map<std::string, int> decoded;  // by track id

  TrackAudioSource source() {
    return [this](const SetTrack& track) -> Result<std::shared_ptr<const audio::CachedAudio>> {
      ++decoded[track.id];
      if (track.id == "t3")
        return fail("not a readable audio file: Invalid data found when processing input");
      std::vector<float> samples(static_cast<std::size_t>(track.frames) * 2, 0.0f);
      if (track.id == "t2") {
        for (std::size_t i = 0; i < track.frames; ++i) {
          const float x = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000));
          samples[2 * i] = samples[2 * i + 1] = x;
        }
      }
      return audio::CachedAudio::in_memory(std::move(samples), 48000);
    };
  }
};

inline mix::SetCheck check_test_set(const SetFile& set, std::string_view text) {
  return mix::check_set(text, mix::mix_tracks(set), set.sample_rate,
                        [](std::string_view) -> mix::KeltraLoad {
                          return std::string("there is no such file in the set's folder");
                        });
}

}  // namespace sorvani::set_render::testing
