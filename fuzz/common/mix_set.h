#pragma once
// The set the mix-language fuzz programs check their programs against: two
// analysed tracks with markers (one of them named outside ASCII), one not
// analysed, and a keltra loader that knows one file.

#include <string_view>
#include <vector>

#include "lang/mix/checker.h"

namespace fuzzing {

inline sorvani::Analysis analysis_of(double tempo, double seconds, const char* camelot) {
  sorvani::Analysis a;
  a.tempo = tempo;
  a.first_beat = 0.25;
  a.seconds = seconds;
  a.key.camelot = camelot;
  a.markers = {{"intro", "intro", "intro", 1, 17},   {"build1", "build", "build1", 17, 25},
               {"drop1a", "drop", "drop1", 25, 41},  {"drop1b", "drop", "drop1", 41, 57},
               {"break1", "break", "break1", 57, 73}, {"outro", "outro", "outro", 73, 89}};
  return a;
}

inline const std::vector<sorvani::mix::MixTrack>& mix_tracks() {
  static const std::vector<sorvani::mix::MixTrack> tracks = {
      {"t1", "Night Drive", "Track.wav", analysis_of(174, 330, "8A")},
      {"t2", "Ünder", "Ünder.flac", analysis_of(170, 290, "9A")},
      {"t3", "raw", "raw.wav", std::nullopt},
  };
  return tracks;
}

inline sorvani::mix::KeltraLoad load_keltra(std::string_view file) {
  if (file != "fx.klx") return std::string("there is no such file in the set's folder");
  sorvani::mix::KeltraEffect effect;
  effect.stages.push_back(sorvani::kdsp::initial_param_values(*sorvani::kdsp::find_operator_spec("filter")));
  effect.changes.push_back({0.5, 0, 0, 2400});
  effect.changes.push_back({-2, 0, 0, 300});
  return effect;
}

}  // namespace fuzzing
