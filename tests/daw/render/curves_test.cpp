// The frame curves' gates: where a point reads as silence (-120 dB, a
// correlation of 1, a centroid of 0, the dominant "silence") rather than as
// a figure of a signal too small to mean anything, and how the dominant
// contributor and the bar are chosen.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "daw/render/curves.h"

namespace sorvani::render {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kPoint = 4800;  // frames per point at 48 kHz

// One frame of the output and of the two contributors, drums and bass.
struct Frames {
  float left = 0, right = 0, drums = 0, bass = 0;
};

// Feeds one point of frames made by `frame` and gives the point's index.
std::size_t push_point(CurveAnalyser& a, const std::function<Frames(std::size_t)>& frame) {
  std::vector<float> left(kPoint), right(kPoint), drums(kPoint), bass(kPoint);
  for (std::size_t i = 0; i < kPoint; ++i) {
    const Frames f = frame(i);
    left[i] = f.left;
    right[i] = f.right;
    drums[i] = f.drums;
    bass[i] = f.bass;
  }
  const float* contributor_left[] = {drums.data(), bass.data()};
  const float* contributor_right[] = {drums.data(), bass.data()};
  push_curve_block(a, left.data(), right.data(), contributor_left, contributor_right, kPoint);
  return a.curves.t.size() - 1;
}

float tone(std::size_t i, double hz, double amplitude) {
  return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
}

TEST(CurveGates, SmallSignalsReadAsSilence) {
  CurveAnalyser a = new_curve_analyser(kRate, 120.0, {"drums", "bass"});
  struct Case {
    const char* name;
    std::function<Frames(std::size_t)> frame;
    double rms_db, peak_db, correlation, centroid;  // NAN: not checked here; INFINITY: above 0
  };
  const std::vector<Case> cases = {
      {"silence", [](std::size_t) { return Frames{}; }, -120.0, -120.0, 1.0, 0.0},
      // A mean square of 1e-12 is still silence; four times that is not.
      {"level 1e-6", [](std::size_t) { return Frames{1e-6f, 1e-6f}; }, -120.0, -120.0, 1.0, NAN},
      {"level 2e-6", [](std::size_t) { return Frames{2e-6f, 2e-6f}; }, 10 * std::log10(4e-12), 20 * std::log10(2e-6),
       1.0, NAN},
      {"left only", [](std::size_t i) { return Frames{tone(i, 1000, 0.5), 0.0f}; }, 10 * std::log10(0.0625),
       20 * std::log10(0.5), 1.0, NAN},
      {"opposite channels", [](std::size_t i) { return Frames{tone(i, 1000, 0.5), -tone(i, 1000, 0.5)}; },
       10 * std::log10(0.125), 20 * std::log10(0.5), -1.0, NAN},
      // The channels' product must be above 1e-12 for a correlation.
      {"opposite, too small to correlate", [](std::size_t) { return Frames{1e-8f, -1e-8f}; }, -120.0, NAN, 1.0,
       NAN},
      {"opposite, just large enough", [](std::size_t) { return Frames{1e-7f, -1e-7f}; }, -120.0, NAN, -1.0, NAN},
      // The spectrum's magnitudes must add up to more than 1e-9 for a centroid.
      {"spectrum too small", [](std::size_t) { return Frames{1e-13f, 1e-13f}; }, -120.0, NAN, 1.0, 0.0},
      {"spectrum just large enough", [](std::size_t) { return Frames{1e-11f, 1e-11f}; }, -120.0, NAN, 1.0,
       INFINITY},
      {"1 kHz tone", [](std::size_t i) { return Frames{tone(i, 1000, 1.0), tone(i, 1000, 1.0)}; },
       10 * std::log10(0.5), 0.0, 1.0, 1000.0},
  };
  for (const Case& c : cases) {
    const std::size_t k = push_point(a, c.frame);
    EXPECT_NEAR(a.curves.rms_db[k], c.rms_db, 0.01) << c.name;
    if (!std::isnan(c.peak_db)) {
      EXPECT_NEAR(a.curves.peak_db[k], c.peak_db, 0.01) << c.name;
    }
    EXPECT_NEAR(a.curves.correlation[k], c.correlation, 1e-6) << c.name;
    if (std::isinf(c.centroid)) {
      EXPECT_GT(a.curves.centroid[k], 0.0) << c.name;
    } else if (!std::isnan(c.centroid)) {
      EXPECT_NEAR(a.curves.centroid[k], c.centroid, c.centroid / 50 + 0.01) << c.name;
    }
  }
}

TEST(CurveGates, TheDominantIsTheLoudestAudibleContributorTheFirstOnATie) {
  CurveAnalyser a = new_curve_analyser(kRate, 120.0, {"drums", "bass"});
  struct Case {
    const char* name;
    float drums, bass;
    std::string dominant;
    double drums_db, bass_db;
  };
  const std::vector<Case> cases = {
      {"none", 0.0f, 0.0f, "silence", -120.0, -120.0},
      {"bass alone", 0.0f, 0.25f, "bass", -120.0, 20 * std::log10(0.25)},
      {"both alike", 0.25f, 0.25f, "drums", 20 * std::log10(0.25), 20 * std::log10(0.25)},
      {"drums louder", 0.5f, 0.25f, "drums", 20 * std::log10(0.5), 20 * std::log10(0.25)},
      {"bass louder", 0.125f, 0.25f, "bass", 20 * std::log10(0.125), 20 * std::log10(0.25)},
      {"drums under the gate", 1e-6f, 0.0f, "silence", -120.0, -120.0},
  };
  for (const Case& c : cases) {
    const std::size_t k = push_point(a, [&c](std::size_t) { return Frames{0.5f, 0.5f, c.drums, c.bass}; });
    EXPECT_EQ(a.curves.dominant[k], c.dominant) << c.name;
    EXPECT_NEAR(a.curves.buses[0].second[k], c.drums_db, 1e-6) << c.name;
    EXPECT_NEAR(a.curves.buses[1].second[k], c.bass_db, 1e-6) << c.name;
  }
}

TEST(CurveGates, PointsEndEveryTenthOfASecondAndCountBarsFromOne) {
  CurveAnalyser a = new_curve_analyser(kRate, 120.0, {});
  std::vector<float> silence(kPoint * 20 - 1);
  push_curve_block(a, silence.data(), silence.data(), {}, {}, silence.size());
  ASSERT_EQ(a.curves.t.size(), 19u) << "a part of a point is not a point";
  const float last = 0.0f;
  push_curve_block(a, &last, &last, {}, {}, 1);
  ASSERT_EQ(a.curves.t.size(), 20u);
  EXPECT_DOUBLE_EQ(a.curves.t[0], 0.1);
  EXPECT_DOUBLE_EQ(a.curves.t[19], 2.0);
  EXPECT_EQ(a.curves.bar[0], 1.0);
  EXPECT_EQ(a.curves.bar[18], 1.0);
  EXPECT_EQ(a.curves.bar[19], 2.0) << "at 120 BPM bar 2 begins at 2 s";
}

}  // namespace
}  // namespace sorvani::render
