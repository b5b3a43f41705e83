// Which bounce a construct's targets are judged against: the construct's
// name, lower-cased with blanks and hyphens as "_", names the master, a bus
// (by its id, with or without a trailing "s" and a "bus" before or after)
// or a track (by its id); the first bounce in the report that fits wins.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/render/margins.h"
#include "integrations/loudness/measure.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::render {
namespace {

using testing::TempFolder;

TEST(MarginBinding, BindingKeysLowerCaseAndJoinWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Lead Vox", "lead_vox"}, {"lead-vox", "lead_vox"}, {"DRUM-Bus 2", "drum_bus_2"},
      {"Ünder", "Ünder"},       {"a  b", "a__b"},         {"", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(binding_key(name), key) << name;
}

Bounce bounce(const std::string& kind, const std::string& id, double peak) {
  return Bounce{kind, id, id, "", {Measurement{"level.peak", peak, 0.001, "dBFS"}}};
}

TEST(MarginBinding, ConstructsBindByNameToTheFirstFittingBounce) {
  TempFolder project;
  // In report order: the master, the buses, then the tracks; the peak
  // tells which bounce a margin was measured on.
  const std::vector<Bounce> bounces = {
      bounce("master", "master", -1.0), bounce("bus", "drums", -2.0),     bounce("bus", "bass", -3.0),
      bounce("track", "lead-vox", -4.0), bounce("track", "drums", -5.0), bounce("track", "kick", -6.0),
  };
  struct Case {
    std::string construct;
    std::string bound_to;  // empty: unbound
    double peak;
  };
  const std::vector<Case> cases = {
      {"Master", "master:master", -1.0},  {"master_bus", "", 0.0},
      {"Drums", "bus:drums", -2.0},       {"drum_bus", "bus:drums", -2.0},
      {"bus_drums", "bus:drums", -2.0},   {"drum", "bus:drums", -2.0},
      {"drums_bus", "bus:drums", -2.0},   {"bus_drum", "", 0.0},
      {"bass", "bus:bass", -3.0},         {"ba", "bus:bass", -3.0},  // every trailing "s" goes
      {"ba_bus", "bus:bass", -3.0},
      {"lead_vox", "track:lead-vox", -4.0}, {"KICK", "track:kick", -6.0},
      {"kick_bus", "", 0.0},              {"snare", "", 0.0},
  };
  std::string program;
  for (const Case& c : cases) program += "construct " + c.construct + " from track(x) {\n  target { peak <= 0#0.5 }\n}\n";
  testing::write_text(project / "keltra" / "mix.klx", program);

  const std::vector<Margin> margins = evaluate_margins(project / "keltra", bounces);
  ASSERT_EQ(margins.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Margin& m = margins[i];
    EXPECT_EQ(m.construct, c.construct);
    EXPECT_EQ(m.bound_to, c.bound_to) << c.construct;
    EXPECT_EQ(m.channel, "level.peak") << c.construct;
    if (c.bound_to.empty()) {
      EXPECT_EQ(m.state, "unbound") << c.construct;
      EXPECT_FALSE(m.value.has_value()) << c.construct;
    } else {
      EXPECT_EQ(m.value, c.peak) << c.construct;
      EXPECT_EQ(m.margin, -c.peak) << c.construct;
      EXPECT_EQ(m.state, "inside") << c.construct;
    }
  }
}

// A target that guards a peak passes no file one of whose channels is over
// it. The peak of the channels' mean reads a tone in antiphase as silence
// and one on the left alone 6 dB low; files made by sox, measured as a
// render's bounces are, judged against `peak <= -1`. A bound from below
// and a file well under the guard keep the mean's figure and its verdict.
TEST(MarginPeakGuard, TheLoudestChannelIsJudged) {
  TempFolder project;
  struct Case {
    const char* name;
    std::vector<std::string> remix;  // sox's remix of a stereo 0 dBFS sine
    const char* relation;
    const char* channel;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"antiphase", {"remix", "1", "1i"}, "<=", "loudness.true_peak", "outside"},
      {"left_only", {"remix", "1", "0"}, "<=", "loudness.true_peak", "outside"},
      {"both", {"remix", "1", "1"}, "<", "loudness.true_peak", "outside"},
      {"quiet", {"gain", "-12", "remix", "1", "1i"}, "<=", "loudness.true_peak", "inside"},
      {"loud_enough", {"remix", "1", "0"}, ">=", "level.peak", "outside"},
  };
  std::vector<Bounce> bounces;
  std::string program;
  for (const Case& c : cases) {
    const auto wav = project / (std::string(c.name) + ".wav");
    std::vector<std::string> args = {"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                                     wav.string(), "synth", "1", "sine", "997", "vol", "1"};
    args.insert(args.end(), c.remix.begin(), c.remix.end());
    ASSERT_TRUE(testing::sox(args)) << c.name;
    const loudness::MeasuredFile measured = loudness::measure_audio_file(wav.string());
    ASSERT_FALSE(measured.error.has_value()) << c.name;
    bounces.push_back(Bounce{"track", c.name, c.name, "", measured.measurements});
    program += std::string("construct ") + c.name + " from track(x) {\n  target { peak " + c.relation +
               " -1#0.01 }\n}\n";
  }
  testing::write_text(project / "keltra" / "peaks.klx", program);
  const std::vector<Margin> margins = evaluate_margins(project / "keltra", bounces);
  ASSERT_EQ(margins.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(margins[i].channel, cases[i].channel) << cases[i].name;
    EXPECT_EQ(margins[i].state, cases[i].state) << cases[i].name << " at " << margins[i].value.value_or(0);
  }
}

}  // namespace
}  // namespace sorvani::render
