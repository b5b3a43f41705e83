// The shared DSP building blocks: conversions at their edges, the delay
// line's timing, and the K-weighting's response against BS.1770's figures.

#include "keltra-dsp/src/primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sorvani::kdsp {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Conversions, FramesFloorAndSaturate) {
  struct Case {
    double ms;
    double rate;
    std::uint64_t frames;
  };
  const Case cases[] = {
      {15, 48000, 720},     {5, 44100, 220},  {0.01, 48000, 0}, {-4, 48000, 0},
      {kNan, 48000, 0},     {1e300, 48000, UINT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ms_to_frames(c.ms, c.rate), c.frames) << c.ms << " ms";
  // 0.35 s at 44.1 kHz is 15434.999... frames, which the millisecond route
  // through 0.001 would round up.
  EXPECT_EQ(seconds_to_frames(0.35, 44100), 15434u);
  EXPECT_EQ(seconds_to_frames(-1, 44100), 0u);
  EXPECT_EQ(seconds_to_frames(kInf, 44100), UINT64_MAX);
}

TEST(Conversions, GainsAndSmoothing) {
  EXPECT_EQ(db_to_gain(0), 1.0);
  EXPECT_NEAR(db_to_gain(-6.0206), 0.5, 1e-5);
  EXPECT_NEAR(gain_to_db(0.5), -6.0206, 1e-4);
  EXPECT_EQ(one_pole_coefficient(0, 48000), 0.0);
  EXPECT_EQ(one_pole_coefficient(kNan, 48000), 0.0);
  EXPECT_EQ(one_pole_coefficient(80, 48000), std::exp(-1.0 / (0.08 * 48000)));
  EXPECT_EQ(one_pole_step(1.0, 0.0, 0.0), 0.0) << "a coefficient of 0 follows at once";
  EXPECT_EQ(one_pole_step(1.0, 0.0, 0.25), 0.25);
  EXPECT_EQ(larger_magnitude(kNan, -0.5), 0.5);
  EXPECT_EQ(larger_magnitude(0.25, kNan), 0.25);
  EXPECT_EQ(larger_magnitude(-2, 1), 2.0);
}

TEST(Samples, NarrowingNeverGivesANonFiniteSample) {
  EXPECT_EQ(to_sample(0.5), 0.5f);
  EXPECT_EQ(to_sample(kNan), 0.0f);
  EXPECT_EQ(to_sample(kInf), std::numeric_limits<float>::max());
  EXPECT_EQ(to_sample(-1e300), -std::numeric_limits<float>::max());
  std::vector<float> block = {0.5f, std::numeric_limits<float>::quiet_NaN(), -1.0f,
                              -std::numeric_limits<float>::infinity()};
  EXPECT_EQ(zero_non_finite(block.data(), block.size()), 2u);
  EXPECT_EQ(block, (std::vector<float>{0.5f, 0.0f, -1.0f, 0.0f}));
}

TEST(DelayLineTest, GivesBackWhatWasWrittenLengthFramesAgo) {
  double buffer[3] = {0, 0, 0};
  DelayLine<double> line{buffer, 3, 0};
  std::vector<double> out;
  for (double x : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}) out.push_back(delay_exchange(line, x));
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 1, 2, 3, 4}));

  DelayLine<double> none{nullptr, 0, 0};
  EXPECT_EQ(delay_exchange(none, 9.0), 9.0) << "a line of length 0 passes straight through";
}

// The steady-state power gain of a sine through a cascade of sections.
double power_gain_db(const BiquadCoefficients* sections, std::size_t count, double hz, double rate) {
  std::vector<BiquadState> states(count);
  double in = 0, out = 0;
  const std::size_t settle = static_cast<std::size_t>(rate), frames = 4 * settle;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
    double y = x;
    for (std::size_t k = 0; k < count; ++k) y = biquad_step(sections[k], states[k], y);
    if (i >= settle) {
      in += x * x;
      out += y * y;
    }
  }
  return 10 * std::log10(out / in);
}

// BS.1770's offset of -0.691 LU cancels the K-weighting's gain at 997 Hz,
// exact at 48 kHz, the rate the standard's coefficients are given for. The
// shelf adds about 4 dB up high and the high-pass removes the lowest octaves.
TEST(KWeighting, ResponseMatchesTheStandard) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    const BiquadCoefficients k[2] = {k_weighting_pre_filter(rate), k_weighting_high_pass(rate)};
    EXPECT_NEAR(power_gain_db(k, 2, 997, rate), 0.691, rate == 48000.0 ? 0.001 : 0.02) << rate;
    EXPECT_NEAR(power_gain_db(k, 2, 10000, rate), 4.0, 0.1) << rate;
    EXPECT_LT(power_gain_db(k, 2, 20, rate), -10.0) << rate;
  }
}

TEST(BiquadDesigns, CornersAndShelvesWhereTheyBelong) {
  const double rate = 48000;
  const BiquadCoefficients hp = design_high_pass(1000, rate);
  const BiquadCoefficients lp = design_low_pass(1000, rate);
  EXPECT_NEAR(power_gain_db(&hp, 1, 1000, rate), -3.01, 0.02);
  EXPECT_NEAR(power_gain_db(&lp, 1, 1000, rate), -3.01, 0.02);
  EXPECT_NEAR(power_gain_db(&lp, 1, 100, rate), 0.0, 0.01);
  const BiquadCoefficients bell = design_bell(2000, rate, 6, 1);
  EXPECT_NEAR(power_gain_db(&bell, 1, 2000, rate), 6.0, 0.01);
  const BiquadCoefficients low = design_low_shelf(100, rate, -9);
  EXPECT_NEAR(power_gain_db(&low, 1, 20, rate), -9.0, 0.2);
  EXPECT_NEAR(power_gain_db(&low, 1, 5000, rate), 0.0, 0.01);
  const BiquadCoefficients high = design_high_shelf(8000, rate, 4);
  EXPECT_NEAR(power_gain_db(&high, 1, 20000, rate), 4.0, 0.1);
  // A corner at or above Nyquist is designed at 0.49 of the rate.
  const BiquadCoefficients beyond = design_low_pass(30000, rate);
  const BiquadCoefficients at = design_low_pass(0.49 * rate, rate);
  EXPECT_EQ(beyond.b0, at.b0);
  EXPECT_EQ(beyond.a2, at.a2);
}

}  // namespace
}  // namespace sorvani::kdsp
