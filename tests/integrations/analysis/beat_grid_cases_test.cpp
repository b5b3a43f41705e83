// The analysis of click tracks against recorded figures: tempo, beat phase,
// downbeat, grid strength, bar count, sections and key. The tracks are made
// as they are read (click_track.h), so each case is a few lines of settings.
// Figures are written to six decimals: enough to show any change of the
// method, while the last bits of the transforms may differ between machines.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "integrations/analysis/click_track.h"
#include "integrations/analysis/track_analysis.h"
#include "support/text_cases.h"

namespace sorvani::analysis {
namespace {

using testing::ClickSettings;
using testing::Outputs;
using testing::TextCase;

ClickSettings settings_of(const TextCase& c, const char* section) {
  std::map<std::string, double> values;
  for (const std::string& text : c.lines(section)) {
    std::istringstream line(text);
    std::string key;
    double value = 0;
    line >> key >> value;
    values[key] = value;
  }
  ClickSettings s;
  const auto set = [&](const char* key, double& field) {
    if (values.count(key) != 0) field = values[key];
  };
  double rate = s.rate;
  set("rate", rate);
  s.rate = static_cast<std::uint32_t>(rate);
  set("seconds", s.seconds);
  set("bpm", s.bpm);
  set("offset", s.offset);
  set("accent", s.accent);
  set("beat_level", s.beat_level);
  set("tone_hz", s.tone_hz);
  set("quiet_until", s.quiet_until);
  return s;
}

std::string report(const Analysis& a) {
  char line[200];
  std::string out;
  std::snprintf(line, sizeof line, "tempo %.6f\nfirst beat %.6f\ngrid strength %.6f\nseconds %.6f\nbars %zu\n",
                a.tempo, a.first_beat, a.grid_strength, a.seconds, a.bars.size());
  out += line;
  std::snprintf(line, sizeof line, "key %s (%s), confidence %.3f\n", a.key.name.c_str(), a.key.camelot.c_str(),
                a.key.confidence);
  out += line;
  for (const Marker& m : a.markers) {
    std::snprintf(line, sizeof line, "marker %s: %s in %s, bars %u-%u\n", m.id.c_str(), m.kind.c_str(),
                  m.group.c_str(), m.start_bar, m.end_bar);
    out += line;
  }
  for (std::size_t b = 0; b < std::min<std::size_t>(a.bars.size(), 4); ++b) {
    std::snprintf(line, sizeof line, "bar %zu: %.4f dB, low %.6f\n", b + 1, a.bars[b].rms_db, a.bars[b].low);
    out += line;
  }
  return out;
}

// A case may give other settings for the second opening of the track, as
// when a file is replaced while it is analysed.
SORVANI_TEXT_CASES(AnalysedClickTracks, "tests/integrations/analysis/cases/beat_grid", [](const TextCase& c) {
  const ClickSettings first = settings_of(c, "track");
  const ClickSettings second = c.find("second pass") != nullptr ? settings_of(c, "second pass") : first;
  int opened = 0;
  auto analysis = analyse_track([&]() -> Result<std::unique_ptr<audio::BlockReader>> {
    const ClickSettings& settings = ++opened == 1 ? first : second;
    return std::unique_ptr<audio::BlockReader>(std::make_unique<testing::ClickTrack>(settings));
  });
  return Outputs{{"analysis", analysis.ok() ? report(*analysis) : analysis.error().message + "\n"}};
});

}  // namespace
}  // namespace sorvani::analysis
