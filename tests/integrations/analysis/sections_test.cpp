// Section boundaries, kinds and marker names, on hand-made novelty curves,
// section lists and bar cells.

#include "integrations/analysis/sections.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sorvani::analysis {
namespace {

// The three lists run in parallel: entry i of ids and groups describes the marker made from
// section i. The test checks only the length of ids before indexing, so groups must be kept just
// as long.
struct NamingCase {
  const char* name;
  std::vector<std::string> kinds;  // one section of four bars each, in order
  std::vector<std::string> ids;
  std::vector<std::string> groups;
};

// Section i covers the zero-based, half-open bars [4i, 4i + 4), so the sections touch without gaps
// and i = 2 gives bars 8 to 12. Nothing but the kinds differs between cases, which leaves the
// naming rules as the only thing under test.
std::vector<Marker> name_kinds(const std::vector<std::string>& kinds) {
  std::vector<BarSection> sections;
  for (std::size_t i = 0; i < kinds.size(); ++i) sections.push_back({4 * i, 4 * i + 4, kinds[i]});
  return markers_from_sections(sections);
}

// Position relative to the drops decides the name. The first section ahead of the first drop is an
// intro even if it is a groove, a later groove directly before a drop is a build, and whatever
// follows the last drop is an outro. Neighbours that end up with the same name share a group and
// get letters, while a run of one stays bare: drop, groove, break, drop gives break1a and break1b,
// both in group break1.
TEST(MarkerNames, SectionsAreRenamedAroundTheDropsAndNumberedPerKind) {
  const std::vector<NamingCase> cases = {
      {"drop groove drop", {"drop", "groove", "drop"}, {"drop1", "build1", "drop2"},
       {"drop1", "build1", "drop2"}},
      {"groove joins the next break's run",
       {"drop", "groove", "break", "drop"},
       {"drop1", "break1a", "break1b", "drop2"},
       {"drop1", "break1", "break1", "drop2"}},
      {"grooves before the first drop", {"groove", "groove", "drop"},
       {"intro", "build1", "drop1"}, {"intro", "build1", "drop1"}},
      {"two drops in a row", {"drop", "drop"}, {"drop1a", "drop1b"}, {"drop1", "drop1"}},
      {"break drop break", {"break", "drop", "break"}, {"intro", "drop1", "outro"},
       {"intro", "drop1", "outro"}},
      {"no drop, opening break", {"break", "groove"}, {"intro", "break1"}, {"intro", "break1"}},
      {"no drop, opening groove", {"groove", "break"}, {"break1a", "break1b"},
       {"break1", "break1"}},
      {"several outros", {"drop", "break", "groove"}, {"drop1", "outroa", "outrob"},
       {"drop1", "outro", "outro"}},
      {"break between two drops",
       {"groove", "drop", "break", "drop", "break"},
       {"intro", "drop1", "break1", "drop2", "outro"},
       {"intro", "drop1", "break1", "drop2", "outro"}},
      {"intro, then a build", {"break", "break", "groove", "drop"},
       {"introa", "introb", "build1", "drop1"}, {"intro", "intro", "build1", "drop1"}},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Marker> markers = name_kinds(c.kinds);
    // This has to be fatal, because the loop below indexes ids and groups by marker. It also
    // leaves the whole test, so the remaining cases don't run after a length mismatch.
    ASSERT_EQ(markers.size(), c.ids.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
      EXPECT_EQ(markers[i].id, c.ids[i]) << i;
      EXPECT_EQ(markers[i].group, c.groups[i]) << i;
      // Groove exists only as an input kind; each marker must have been turned into something
      // else.
      EXPECT_NE(markers[i].kind, "groove");
      // Markers count bars from 1 and their end is exclusive, so section 1, bars 4 to 8 from zero,
      // becomes start 5 and end 9.
      EXPECT_EQ(markers[i].start_bar, 4 * i + 1);
      EXPECT_EQ(markers[i].end_bar, 4 * i + 5);
    }
  }
}

// A run longer than the alphabet: lettered a to z, then counted on from
// the z, so every marker of the track keeps an id of its own.
TEST(MarkerNames, LongRunsCountOnPastZ) {
  // One intro, 28 drops and 27 outros make 56 markers. The drops hold indexes 1 to 28, so the 26th
  // letter falls on index 26 and the next two become z2 and z3. The outros start at 29, and their
  // 27th, index 55, is z2.
  std::vector<std::string> kinds = {"break"};
  kinds.insert(kinds.end(), 28, "drop");
  kinds.insert(kinds.end(), 27, "break");
  const std::vector<Marker> markers = name_kinds(kinds);
  ASSERT_EQ(markers.size(), 56u);
  const std::pair<std::size_t, const char*> named[] = {
      {0, "intro"},   {1, "drop1a"},   {25, "drop1y"},  {26, "drop1z"},
      {27, "drop1z2"}, {28, "drop1z3"}, {29, "outroa"},  {55, "outroz2"},
  };
  for (const auto& [index, id] : named) EXPECT_EQ(markers[index].id, id) << index;
  std::set<std::string> ids;
  // insert reports false in second when the id is already in the set, so a repeated id fails here
  // and is printed.
  for (const Marker& marker : markers) EXPECT_TRUE(ids.insert(marker.id).second) << marker.id;
  EXPECT_EQ(markers[28].group, "drop1");
}

// Each peak's bar must be below bars, as the write is unchecked. If a bar is listed twice, the
// later value wins.
std::vector<double> novelty_with(std::size_t bars,
                                 const std::vector<std::pair<std::size_t, double>>& peaks) {
  std::vector<double> c(bars, 0.0);
  for (const auto& [bar, value] : peaks) c[bar] = value;
  return c;
}

struct BoundaryCase {
  const char* name;
  std::vector<double> novelty;
  std::vector<std::size_t> boundaries;
};

// The result opens with 0 and closes with the bar count, except that an empty curve gives a single
// 0. Eight bars is the smallest gap allowed: peaks at 16 and 24 both stay, but of 16 and 20 only
// one does. The ends count too, so in a 40-bar curve the peaks at 3 and 36 go although they are
// the strongest, and the 0.5 at 20 remains.
TEST(SectionBoundaries, PeaksSnapToPhrasesAndKeepEightBarsApart) {
  const std::vector<BoundaryCase> cases = {
      {"no bars", {}, {0}},
      {"flat novelty", std::vector<double>(32, 0.0), {0, 32}},
      {"one peak on a phrase line", novelty_with(32, {{16, 1.0}}), {0, 16, 32}},
      {"stronger of two close peaks wins", novelty_with(40, {{16, 1.0}, {20, 2.0}}),
       {0, 20, 40}},
      {"earlier of two equal close peaks wins", novelty_with(40, {{16, 1.0}, {20, 1.0}}),
       {0, 16, 40}},
      {"peaks eight bars apart both stay", novelty_with(40, {{16, 1.0}, {24, 1.0}}),
       {0, 16, 24, 40}},
      {"weak peaks under 30 % are ignored", novelty_with(48, {{16, 1.0}, {32, 0.29}}),
       {0, 16, 48}},
      {"peaks near the ends are dropped", novelty_with(40, {{3, 1.0}, {36, 1.0}, {20, 0.5}}),
       {0, 20, 40}},
      // Phrases start on bars 0 mod 4 here; weaker changes off the phrase
      // lines snap to the nearest line (back when two bars after it).
      {"one bar late snaps back", novelty_with(64, {{16, 1.0}, {32, 1.0}, {49, 0.5}}),
       {0, 16, 32, 48, 64}},
      {"two bars late snaps back", novelty_with(64, {{16, 1.0}, {32, 1.0}, {50, 0.5}}),
       {0, 16, 32, 48, 64}},
      {"one bar early snaps on", novelty_with(64, {{16, 1.0}, {32, 1.0}, {47, 0.5}}),
       {0, 16, 32, 48, 64}},
      // Strong changes at bars 1 mod 4 move the phrase lines there.
      {"phrase phase follows the votes", novelty_with(48, {{17, 1.0}, {33, 1.0}}),
       {0, 17, 33, 48}},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(section_boundaries(c.novelty), c.boundaries);
  }
}

// The expected index is q * (n - 1), rounded. For five values and q = 0.75 that is 3, the fourth
// smallest, 4.0. The input is deliberately unsorted, and an empty one gives 0 instead of reading
// an element.
TEST(Quantile, PicksTheRoundedIndexOfTheSortedValues) {
  const std::vector<float> values = {5.0f, 1.0f, 4.0f, 2.0f, 3.0f};
  EXPECT_EQ(quantile(values, 0.0), 1.0f);
  EXPECT_EQ(quantile(values, 0.5), 3.0f);
  EXPECT_EQ(quantile(values, 0.75), 4.0f);
  EXPECT_EQ(quantile(values, 1.0), 5.0f);
  EXPECT_EQ(quantile(std::vector<float>{1.0f, 2.0f}, 0.5), 2.0f);  // 0.5 rounds away from 0
  EXPECT_EQ(quantile({}, 0.5), 0.0f);
}

// The expected values match the Euclidean distance between the mean row of the four bars before b
// and that of the four bars from b on. At bar 8 that is (0, 0) against (3, 4), so 5. At bar 6 half
// of the later bars have changed, so their mean is (1.5, 2) and the distance 2.5.
TEST(NoveltyCurve, PeaksWhereTheRowsChange) {
  std::vector<FeatureRow> rows(16, FeatureRow{0, 0, 0, 0});
  for (std::size_t b = 8; b < 16; ++b) rows[b] = {3, 4, 0, 0};
  const std::vector<double> four = novelty_curve(rows, 4);
  ASSERT_EQ(four.size(), 16u);
  EXPECT_EQ(four[0], 0.0);
  EXPECT_DOUBLE_EQ(four[8], 5.0);
  EXPECT_DOUBLE_EQ(four[6], 2.5);  // two of the four bars after are changed
  EXPECT_DOUBLE_EQ(four[3], 0.0);
  EXPECT_DOUBLE_EQ(four[15], 0.0);
}

// level is mean energy per sample, not amplitude: 0.05 comes out near -13 dB and 1e-4 at -40 dB.
// low_share is a fraction of the energy, so the two can be varied independently. The returned
// values are positional and must follow the field order of GridCell.
GridCell bar_cell(double level, double low_share, double onset) {
  const double samples = 88200;
  const double energy = level * samples;
  return {energy, energy * low_share, energy * 0.05, onset, static_cast<std::uint64_t>(samples)};
}

// Cells and levels as the analysis makes them.
std::vector<Marker> markers_for(const std::vector<GridCell>& cells) {
  // One level is pushed per cell, so both lists share their indexes. The floors keep silence
  // finite: zero energy gives -150 dB instead of minus infinity, and a low share of 0 instead of 0
  // / 0.
  std::vector<BarLevel> levels;
  for (const GridCell& c : cells)
    levels.push_back({static_cast<float>(10 * std::log10(std::max(c.energy / c.samples, 1e-15))),
                      static_cast<float>(c.low / std::max(c.energy, 1e-30))});
  return find_markers(cells, levels);
}

TEST(FindMarkers, KindsComeFromLevelAndLowShare) {
  std::vector<GridCell> cells;
  for (int b = 0; b < 16; ++b) cells.push_back(bar_cell(1e-4, 0.1, 20));   // quiet, thin
  for (int b = 0; b < 16; ++b) cells.push_back(bar_cell(0.05, 0.8, 60));   // loud, heavy
  for (int b = 0; b < 16; ++b) cells.push_back(bar_cell(0.05, 0.02, 40));  // loud, no bass
  for (int b = 0; b < 16; ++b) cells.push_back(bar_cell(0.05, 0.8, 60));
  for (int b = 0; b < 8; ++b) cells.push_back(bar_cell(1e-4, 0.1, 20));
  const std::vector<Marker> markers = markers_for(cells);
  ASSERT_EQ(markers.size(), 5u);
  const char* ids[] = {"intro", "drop1", "break1", "drop2", "outro"};
  const std::uint32_t starts[] = {1, 17, 33, 49, 65};
  for (std::size_t i = 0; i < markers.size(); ++i) {
    EXPECT_EQ(markers[i].id, ids[i]);
    EXPECT_EQ(markers[i].start_bar, starts[i]);
  }
  // The last block has only 8 bars: it starts at 65, and the exclusive end is 65 + 8 = 73.
  EXPECT_EQ(markers.back().end_bar, 73u);
}

TEST(FindMarkers, EmptyOneBarAndUniformTracks) {
  EXPECT_TRUE(markers_for({}).empty());
  // With no contrast between bars there is nothing to split on, and the whole track is one drop,
  // even when it is a single bar long.
  for (const std::size_t bars : {1u, 40u}) {
    SCOPED_TRACE(bars);
    const std::vector<Marker> markers =
        markers_for(std::vector<GridCell>(bars, bar_cell(0.01, 0.5, 30)));
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].id, "drop1");
    EXPECT_EQ(markers[0].kind, "drop");
    EXPECT_EQ(markers[0].group, "drop1");
    EXPECT_EQ(markers[0].start_bar, 1u);
    EXPECT_EQ(markers[0].end_bar, bars + 1);
  }
}

}  // namespace
}  // namespace sorvani::analysis
