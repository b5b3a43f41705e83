// Feeds arbitrary bytes to the mix parser and checks whatever parses against
// a small set: two analysed tracks with markers (one of them named outside
// ASCII), one not analysed, and a keltra loader that knows one file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/report_checks.h"
#include "lang/mix/checker.h"
#include "lang/mix/program.h"

namespace {

using namespace sorvani;

Analysis analysis_of(double tempo, double seconds, const char* camelot) {
  Analysis a;
  a.tempo = tempo;
  a.first_beat = 0.25;
  a.seconds = seconds;
  a.key.camelot = camelot;
  a.markers = {{"intro", "intro", "intro", 1, 17},   {"build1", "build", "build1", 17, 25},
               {"drop1a", "drop", "drop1", 25, 41},  {"drop1b", "drop", "drop1", 41, 57},
               {"break1", "break", "break1", 57, 73}, {"outro", "outro", "outro", 73, 89}};
  return a;
}

const std::vector<mix::MixTrack>& tracks() {
  static const std::vector<mix::MixTrack> tracks = {
      {"t1", "Night Drive", "Track.wav", analysis_of(174, 330, "8A")},
      {"t2", "Ünder", "Ünder.flac", analysis_of(170, 290, "9A")},
      {"t3", "raw", "raw.wav", std::nullopt},
  };
  return tracks;
}

mix::KeltraLoad load(std::string_view file) {
  if (file != "fx.klx") return std::string("there is no such file in the set's folder");
  mix::KeltraEffect effect;
  effect.stages.push_back(kdsp::initial_param_values(*kdsp::find_operator_spec("filter")));
  effect.changes.push_back({0.5, 0, 0, 2400});
  effect.changes.push_back({-2, 0, 0, 300});
  return effect;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const mix::KeltraLoader loader = load;
  fuzzing::check_parse_outcome<mix::SetProgram>(mix::parse_set(text), [&](const mix::SetProgram&) {
    // Each sample rate the set may hold, 0 among them.
    CheckReport last;
    for (const std::uint32_t rate : {48000u, 0u}) {
      mix::SetCheck check = mix::check_set(text, tracks(), rate, loader);
      fuzzing::check(check.plan.has_value() == check.report.accepted);
      if (check.plan) {
        fuzzing::check(std::isfinite(check.plan->bar_frames) && check.plan->bar_frames > 0);
        fuzzing::check(std::isfinite(check.plan->length));
      }
      last = std::move(check.report);
    }
    return last;
  });
  return 0;
}
