#include <gtest/gtest.h>

#include <cmath>

#include "daw/dsp/tone.h"
#include "signals.h"

namespace sorvani::dsp {
namespace {

using testing::Stereo;

TEST(Saturate, TransferCurve) {
  struct Case {
    SaturateParams params;
    float in;
    double expected;
  };
  const double drive6 = std::pow(10.0, 6.0 / 20);
  const Case cases[] = {
      {{.drive_db = 0, .output_db = 0, .mix = 1}, 1.0f, std::tanh(1.0)},
      {{.drive_db = 0, .output_db = 0, .mix = 1}, -1.0f, -std::tanh(1.0)},
      {{.drive_db = 6, .output_db = 0, .mix = 1}, 0.5f, std::tanh(drive6 * 0.5)},
      {{.drive_db = 6, .output_db = -6, .mix = 1}, 0.5f, std::tanh(drive6 * 0.5) / drive6},
      // mix 0 applies the output gain to the dry signal only
      {{.drive_db = 20, .output_db = 6, .mix = 0}, 0.3f, 0.3 * drive6},
      {{.drive_db = 12, .output_db = 0, .mix = 0.25}, 0.4f,
       0.75 * 0.4 + 0.25 * std::tanh(std::pow(10.0, 12.0 / 20) * 0.4)},
      // mix outside 0..1 is clamped
      {{.drive_db = 0, .output_db = 0, .mix = 7}, 1.0f, std::tanh(1.0)},
      {{.drive_db = 0, .output_db = 0, .mix = -1}, 0.9f, 0.9},
  };
  for (const Case& c : cases) {
    Stereo signal{{c.in, 0.0f}, {0.0f, c.in}};
    signal = testing::processed(Effect{c.params}, signal);
    EXPECT_FLOAT_EQ(signal.left[0], static_cast<float>(c.expected))
        << "drive " << c.params.drive_db << " output " << c.params.output_db << " mix "
        << c.params.mix << " in " << c.in;
    EXPECT_EQ(signal.right[1], signal.left[0]) << "both channels shape alike";
  }
}

// The shaper takes a block's curve values in its own order; each sample
// must still be exactly the curve of that sample, on either channel, over
// a block longer than the shaper's runs, with magnitudes from silence to
// far into the curve's flat end and the longer side's rest too.
TEST(Saturate, EverySampleIsItsOwnCurveValue) {
  const SaturateParams params{.drive_db = 9, .output_db = -2, .mix = 0.8};
  const double drive = std::pow(10.0, 9.0 / 20);
  const double output = std::pow(10.0, -2.0 / 20);
  const auto curve = [&](float x) {
    return static_cast<float>(((1 - 0.8) * x + 0.8 * std::tanh(drive * x)) * output);
  };
  Stereo signal;
  for (std::size_t i = 0; i < 1500; ++i) {
    // Magnitudes from 0 up to about 8 on a ramp, signs mixed, the channels apart.
    const float magnitude = static_cast<float>(i % 97) / 12.0f;
    signal.left.push_back(i % 3 == 0 ? -magnitude : magnitude);
    signal.right.push_back(i % 2 == 0 ? magnitude / 4 : -magnitude / 4);
  }
  signal.right.resize(1300);
  Stereo shaped = signal;
  SaturateProcessor(params).process(shaped.left, shaped.right);
  for (std::size_t i = 0; i < signal.left.size(); ++i)
    ASSERT_EQ(shaped.left[i], curve(signal.left[i])) << "left frame " << i;
  for (std::size_t i = 0; i < signal.right.size(); ++i)
    ASSERT_EQ(shaped.right[i], curve(signal.right[i])) << "right frame " << i;
}

Stereo side_only(std::size_t frames, double hz, double amplitude) {
  std::vector<float> s = testing::sine(frames, hz, 48000, amplitude);
  std::vector<float> negated(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) negated[i] = -s[i];
  return {s, negated};
}

TEST(Width, ZeroIsMonoAndOneIsUnchanged) {
  const Stereo input = testing::noise(2000, 0.8);
  const Stereo mono = testing::processed(Effect{WidthParams{.width = 0}}, input);
  const Stereo same = testing::processed(Effect{WidthParams{.width = 1}}, input);
  for (std::size_t i = 0; i < input.left.size(); ++i) {
    const float mid = static_cast<float>((double(input.left[i]) + input.right[i]) / 2);
    ASSERT_EQ(mono.left[i], mid) << i;
    ASSERT_EQ(mono.right[i], mid) << i;
    ASSERT_FLOAT_EQ(same.left[i], input.left[i]) << i;
    ASSERT_FLOAT_EQ(same.right[i], input.right[i]) << i;
  }
}

TEST(Width, ScalesTheSideWithoutUpperBound) {
  const Stereo input = {{0.5f, 0.25f}, {0.1f, 0.25f}};
  const Stereo wide = testing::processed(Effect{WidthParams{.width = 3}}, input);
  EXPECT_FLOAT_EQ(wide.left[0], 0.3f + 3 * 0.2f);
  EXPECT_FLOAT_EQ(wide.right[0], 0.3f - 3 * 0.2f);
  EXPECT_FLOAT_EQ(wide.left[1], 0.25f);
  const Stereo negative = testing::processed(Effect{WidthParams{.width = -2}}, input);
  EXPECT_FLOAT_EQ(negative.left[0], 0.3f) << "a negative width counts as 0";
}

TEST(Width, MonoBelowRemovesTheLowSideOnly) {
  const WidthParams params{.width = 1.5, .mono_below_hz = 150};
  constexpr std::size_t kFrames = 48000;
  struct Case {
    double hz;
    double expected_db;
    double tolerance_db;
  };
  // A second-order high-pass at 150 Hz lowers 50 Hz by about 19.1 dB; at
  // 5 kHz the side is only scaled by the width.
  const Case cases[] = {{50, -19.1 + testing::db(1.5), 0.1}, {5000, testing::db(1.5), 0.01}};
  for (const Case& c : cases) {
    const Stereo input = side_only(kFrames, c.hz, 0.4);
    const Stereo out = testing::processed(Effect{params}, input);
    std::vector<float> side(kFrames / 2);
    for (std::size_t i = 0; i < side.size(); ++i) {
      const std::size_t k = kFrames / 2 + i;  // after the filter has settled
      side[i] = (out.left[k] - out.right[k]) / 2;
      ASSERT_NEAR(out.left[k] + out.right[k], 0.0f, 1e-6) << "mid stays silent";
    }
    const double gain_db = testing::db(testing::rms(side) / (0.4 / std::sqrt(2.0)));
    EXPECT_NEAR(gain_db, c.expected_db, c.tolerance_db) << c.hz << " Hz";
  }
}

TEST(Width, LeavesFramesBeyondTheShorterSliceUntouched) {
  WidthProcessor width({.width = 0}, 48000);
  std::vector<float> left = {1.0f, 1.0f, 1.0f};
  std::vector<float> right = {0.0f};
  width.process(left, right);
  EXPECT_EQ(left, (std::vector<float>{0.5f, 1.0f, 1.0f}));
  EXPECT_EQ(right, std::vector<float>{0.5f});
}

}  // namespace
}  // namespace sorvani::dsp
