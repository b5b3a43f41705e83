// Which bounce a construct's targets are judged against: the construct's
// name, lower-cased with blanks and hyphens as "_", names the master, a bus
// (by its id, with or without a trailing "s" and a "bus" before or after)
// or a track (by its id); the first bounce in the report that fits wins.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/render/margins.h"
#include "support/files.h"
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

}  // namespace
}  // namespace sorvani::render
