// The mix rules a render applies to a track, seen in the master it gives:
// the pan law away from the centre, gain and mute automation with their
// ramps, the declick fades at cut clip edges, and who sounds when tracks
// and buses are soloed or muted. Every stem holds one constant level, so
// each output sample shows the gain that reached it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "daw/render/session_render.h"
#include "render_fixture.h"
#include "support/temp_folder.h"

namespace sorvani::render {
namespace {

using test::empty_session;
using test::make_stem;
using test::stem_track;
using testing::TempFolder;

// A mono stem that holds `level` in every frame.
std::filesystem::path level_stem(const TempFolder& dir, const std::string& name, double seconds,
                                 const std::string& level) {
  return make_stem(dir, name, seconds, 1, {"sine", "0", "dcshift", level});
}

struct Frame {
  float left, right;
};

Frame master_frame(const RenderOutput& out, std::uint64_t frame) {
  return {out.samples.at(2 * frame), out.samples.at(2 * frame + 1)};
}

TEST(MixRules, PanSharesTheLevelByTheSineCosineLaw) {
  TempFolder dir;
  const auto stem = level_stem(dir, "half", 0.1, "0.5");
  struct Case {
    double pan, gain_db;
    double left, right;  // cos and sin of (pan + 1) pi / 4, times sqrt 2 and the gain
  };
  const std::vector<Case> cases = {
      {-1.0, 0.0, 1.4142135623730951, 0.0},
      {-0.5, 0.0, 1.3065629648763766, 0.541196100146197},
      {0.5, 0.0, 0.5411961001461971, 1.3065629648763766},
      {1.0, 0.0, 8.659560562354934e-17, 1.4142135623730951},
      {3.0, 0.0, 8.659560562354934e-17, 1.4142135623730951},   // beyond the right edge: the edge
      {-7.0, 0.0, 1.4142135623730951, 0.0},
      {0.25, -6.0, 0.3937802826689266, 0.5893338402663607},
  };
  for (const Case& c : cases) {
    Session session = empty_session();
    Track track = stem_track("t", stem);
    track.strip.pan = c.pan;
    track.strip.gain_db = c.gain_db;
    session.tracks.push_back(track);
    const RenderOutput out = render_session(session, 0, 1000, 0);
    const Frame f = master_frame(out, 500);
    EXPECT_FLOAT_EQ(f.left, static_cast<float>(0.5 * c.left)) << "pan " << c.pan;
    EXPECT_FLOAT_EQ(f.right, static_cast<float>(0.5 * c.right)) << "pan " << c.pan;
  }
}

// A lane holds fully from its first frame through its last and ramps
// linearly over the 10 ms (480 frames at 48 kHz) on either side; lanes that
// overlap multiply.
TEST(MixRules, AutomationRampsInAndOutAndMultiplies) {
  TempFolder dir;
  const auto stem = level_stem(dir, "half", 3.0, "0.5");
  Session session = empty_session();
  Track track = stem_track("t", stem);
  track.strip.automation = {
      {48000, 96000, GainLane{-6.0}},
      {100000, 101000, MuteLane{}},
      {101480, 102000, MuteLane{}},
      {110000, 112000, MuteLane{}},
      {111000, 113000, MuteLane{}},
      {112500, 130000, GainLane{-6.0}},
  };
  session.tracks.push_back(track);
  const RenderOutput out = render_session(session, 0, 144000, 0);
  const double g = 0.5011872336272722;  // -6 dB
  struct Case {
    std::uint64_t frame;
    double gain;
  };
  const std::vector<Case> cases = {
      {47520, 1.0},
      {47521, 1 + (g - 1) / 480},
      {47760, 1 + (g - 1) / 2},
      {47999, 1 + (g - 1) * 479 / 480},
      {48000, g},
      {72000, g},
      {96000, g},
      {96001, 1 + (g - 1) * 479 / 480},
      {96240, 1 + (g - 1) / 2},
      {96479, 1 + (g - 1) / 480},
      {96480, 1.0},
      {100500, 0.0},
      {101240, 0.25},  // half way out of one mute and half way into the next
      {102480, 1.0},
      {111500, 0.0},
      {113240, 0.5 * g},  // half way out of the mute, inside the gain
      {120000, g},
  };
  for (const Case& c : cases) {
    const Frame f = master_frame(out, c.frame);
    EXPECT_NEAR(f.left, 0.5 * c.gain, 1e-6) << "frame " << c.frame;
    EXPECT_NEAR(f.right, 0.5 * c.gain, 1e-6) << "frame " << c.frame;
  }
}

// Only cut edges fade: over min(3 ms, half the clip), from 0 on the first
// frame up, and down to 1/j on the last.
TEST(MixRules, CutClipEdgesFadeAndSeamlessOnesDoNot) {
  TempFolder dir;
  const auto stem = level_stem(dir, "half", 1.0, "0.5");  // 48000 frames
  Session session = empty_session();
  Track track = stem_track("t", stem);
  track.clips = {
      {0, 0, 10000},         // the file's start: no fade in; runs on into the next
      {10000, 10000, 5000},  // continues the first; its end is cut
      {20000, 30000, 100},   // cut on both sides, short: j = 50
      {25000, 47000, 1000},  // reaches the file's end: no fade out
      {30000, 500, 1},       // one frame fading in: silent
  };
  session.tracks.push_back(track);
  const RenderOutput out = render_session(session, 0, 32000, 0);
  struct Case {
    std::uint64_t frame;
    double gain;
  };
  const std::vector<Case> cases = {
      {0, 1.0},          {9999, 1.0},        {10000, 1.0},   {14855, 1.0},   {14856, 1.0},
      {14900, 100.0 / 144}, {14999, 1.0 / 144}, {15000, 0.0}, {20000, 0.0},  {20010, 0.2},
      {20050, 1.0},      {20095, 0.1},       {20099, 0.02},  {25000, 0.0},   {25072, 0.5},
      {25144, 1.0},      {25999, 1.0},       {30000, 0.0},
  };
  for (const Case& c : cases) {
    const Frame f = master_frame(out, c.frame);
    EXPECT_NEAR(f.left, 0.5 * c.gain, 1e-6) << "frame " << c.frame;
    EXPECT_NEAR(f.right, 0.5 * c.gain, 1e-6) << "frame " << c.frame;
  }
}

// Tracks a (1/2) and b (1/4) feed the bus music, c (1/8) and d (a file
// that is not there) the bus other: the master's level tells who sounded,
// and d's note tells whether anyone tried to open its file.
TEST(MixRules, SoloAndMuteDecideWhoSounds) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::vector<std::string> solo, mute;  // track or bus ids
    double level;
    bool d_opened;
  };
  const std::vector<Case> cases = {
      {"nothing soloed", {}, {}, 0.875, true},
      {"a soloed", {"a"}, {}, 0.5, false},
      {"a and c soloed", {"a", "c"}, {}, 0.625, false},
      {"a soloed and muted", {"a"}, {"a"}, 0.0, false},
      {"bus music soloed", {"music"}, {}, 0.75, false},
      {"bus music soloed, b muted", {"music"}, {"b"}, 0.5, false},
      {"bus other soloed", {"other"}, {}, 0.125, true},
      {"a soloed on a muted bus", {"a"}, {"music"}, 0.0, false},
      {"a muted", {}, {"a"}, 0.375, true},
      {"bus music muted", {}, {"music"}, 0.125, true},
  };
  const auto a = level_stem(dir, "a", 0.1, "0.5");
  const auto b = level_stem(dir, "b", 0.1, "0.25");
  const auto c_stem = level_stem(dir, "c", 0.1, "0.125");
  for (const Case& c : cases) {
    Session session = empty_session();
    session.buses = {Bus{"music", "Music", "", {}}, Bus{"other", "Other", "", {}}};
    session.tracks = {stem_track("a", a, 0, "music"), stem_track("b", b, 0, "music"),
                      stem_track("c", c_stem, 0, "other")};
    Track d = session.tracks.back();
    d.id = d.name = "d";
    d.file = (dir / "missing.wav").string();
    session.tracks.push_back(d);
    const auto strip_of = [&session](const std::string& id) -> Strip& {
      for (Track& t : session.tracks)
        if (t.id == id) return t.strip;
      for (Bus& bus : session.buses)
        if (bus.id == id) return bus.strip;
      throw std::runtime_error("no strip " + id);
    };
    for (const std::string& id : c.solo) strip_of(id).solo = true;
    for (const std::string& id : c.mute) strip_of(id).mute = true;
    const RenderOutput out = render_session(session, 0, 1000, 0);
    const Frame f = master_frame(out, 500);
    EXPECT_FLOAT_EQ(f.left, static_cast<float>(c.level)) << c.name;
    EXPECT_FLOAT_EQ(f.right, static_cast<float>(c.level)) << c.name;
    bool opened = false;
    for (const std::string& note : out.notes) opened = opened || note.rfind("track d: ", 0) == 0;
    EXPECT_EQ(opened, c.d_opened) << c.name;
  }
}

// Voices and buses shared out to workers sum in session order: the samples
// are the same bits for any number of threads.
TEST(MixRules, ThreadsChangeNoBitOfASessionRender) {
  TempFolder dir;
  Session session = empty_session();
  session.buses = {Bus{"a", "A", "", Strip{}}, Bus{"b", "B", "", Strip{}}};
  session.buses[0].strip.inserts = {Insert{ReverbParams{}}};
  const char* waves[] = {"sine", "square", "sawtooth", "triangle", "pinknoise"};
  for (int i = 0; i < 5; ++i) {
    const auto stem = make_stem(dir, "s" + std::to_string(i), 1.0, 2,
                                {waves[i], std::to_string(110 * (i + 1))});
    Track track = stem_track("t" + std::to_string(i), stem, 1000u * i, i % 2 ? "a" : "b");
    track.strip.inserts = {Insert{CompressorParams{}}, Insert{SaturateParams{}}};
    session.tracks.push_back(track);
  }
  const RenderOutput alone = render_session(session, 6000, 40000, 6000);
  for (std::size_t threads : {2u, 3u, 8u}) {
    const RenderOutput shared = render_session(session, 6000, 40000, 6000, threads);
    EXPECT_EQ(shared.samples, alone.samples) << threads << " threads";
  }
}

}  // namespace
}  // namespace sorvani::render
