/*
 * Pins the delay and the reverb to figures worked out by hand: line lengths in frames, where
 * echoes land, their levels and their channel. Most cases send an impulse through a processor at
 * 48 kHz, so each frame of the output shows directly what one path contributed. Where a setting is
 * clamped, the output is compared with that of a processor given the bound itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "daw/dsp/time_based.h"
#include "signals.h"

namespace sorvani::dsp {
namespace {

using testing::Stereo;

// ---- delay ----

TEST(Delay, LengthFromTimeOrBeatsAtTheTempo) {
  // One row: a label for failure messages, the settings with their rate and tempo, and the length
  // expected in frames.
  struct Case {
    const char* what;
    DelayParams params;
    std::uint32_t rate;
    double tempo;
    std::uint64_t frames;
  };
  const double nan = std::nan("");
  // Beats become seconds as beats x 60 / tempo: 0.75 at 120 BPM is 0.375 s, or 18000 frames at 48
  // kHz, and at 1 BPM it is 45 s, or 2160000. A time above 0 wins over beats; zero, negative and
  // NaN times do not. The result stays between one frame and the bounds on seconds and frames.
  const Case cases[] = {
      {"time in ms", {.time_ms = 250}, 48000, 120, 12000},
      // 0.35 s x 44100 is 15434.999...: floored, not rounded up on the way.
      {"time in ms floors seconds x rate", {.time_ms = 350}, 44100, 120, 15434},
      {"time overrides beats", {.beats = 3, .time_ms = 250}, 48000, 120, 12000},
      {"beats at the tempo", {.beats = 0.75, .time_ms = 0}, 48000, 120, 18000},
      {"beats at 44.1 kHz", {.beats = 1, .time_ms = 0}, 44100, 90, 29400},
      {"tempo 0 counts as 1 BPM", {.beats = 0.75}, 48000, 0, 2160000},
      {"negative tempo counts as 1 BPM", {.beats = 0.75}, 48000, -90, 2160000},
      {"non-finite tempo counts as 120", {.beats = 0.75}, 48000, nan, 18000},
      {"negative beats give one frame", {.beats = -2}, 48000, 120, 1},
      {"negative time falls back to beats", {.beats = 0.5, .time_ms = -10}, 48000, 120, 12000},
      {"NaN time falls back to beats", {.beats = 0.5, .time_ms = nan}, 48000, 120, 12000},
      {"NaN beats take the default", {.beats = nan}, 48000, 120, 18000},
      {"time bounded to 60 s", {.time_ms = 1e12}, 48000, 120, 60 * 48000},
      {"huge beats bounded to 60 s", {.beats = 1e300}, 48000, 120, 60 * 48000},
      {"line bounded in frames", {.time_ms = 60000}, 768000, 120, kMaxDelayFrames},
      {"sample rate 0 still one frame", {.time_ms = 250}, 0, 120, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(delay_frames(c.params, c.rate, c.tempo), c.frames) << c.what;
  EXPECT_EQ(DelayProcessor({.time_ms = 250}, 48000, 120).length(), 12000u);
}

// The damping section's impulse response, designed as the delay designs it.
std::vector<double> damping_response(double hz, std::size_t frames) {
  // Designed for 48 kHz, so the response only matches a delay run at that rate. Feeding a single 1
  // and then zeros reads the response out frame by frame.
  kdsp::Biquad biquad;
  biquad.coefficients = kdsp::design_low_pass(hz, 48000, kdsp::kSqrt2FourDecimals);
  std::vector<double> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = biquad.step(0, i == 0 ? 1.0 : 0.0);
  return out;
}

// 10 ms is 480 frames. The low-pass sits in the feedback path, so the first echo, at n, is an
// exact copy, and the second, at 2n, is the filter's response times the feedback: 0.5 x 1 on the
// left and 0.5 x 0.5 = 0.25 on the right.
TEST(Delay, StraightEchoesAreUndampedThenLowPassed) {
  const DelayParams params{.time_ms = 10, .feedback = 0.5, .damp_hz = 3000, .mix = 1,
                           .ping_pong = false};
  constexpr std::size_t n = 480;
  Stereo signal{testing::impulse(4 * n), testing::impulse(4 * n, 0.5f)};
  signal = testing::processed(Effect{params}, signal);
  EXPECT_EQ(signal.left[0], 1.0f) << "dry at unity";
  for (std::size_t i = 1; i < n; ++i) ASSERT_EQ(signal.left[i], 0.0f) << i;
  EXPECT_EQ(signal.left[n], 1.0f) << "first echo undamped";
  EXPECT_EQ(signal.right[n], 0.5f);
  for (std::size_t i = n + 1; i < 2 * n; ++i) ASSERT_EQ(signal.left[i], 0.0f) << i;
  const std::vector<double> damped = damping_response(3000, n);
  // Stops after n frames because the third echo starts at 3n. The tolerance covers the output
  // being rounded to float while the expected figures are double.
  for (std::size_t k = 0; k < n; ++k) {
    ASSERT_NEAR(signal.left[2 * n + k], 0.5 * damped[k], 1e-7) << "second echo, frame " << k;
    ASSERT_NEAR(signal.right[2 * n + k], 0.25 * damped[k], 1e-7) << "second echo, frame " << k;
  }
}

// Sums squares in double; starting from 0.0 and not 0 keeps std::accumulate from truncating to
// int. The sum is exactly 0 only if each sample is 0, so it doubles as a test for silence.
double energy(std::span<const float> samples) {
  return std::accumulate(samples.begin(), samples.end(), 0.0,
                         [](double sum, float x) { return sum + double(x) * x; });
}

TEST(Delay, PingPongAlternatesFromTheLeft) {
  const DelayParams params{.time_ms = 10, .feedback = 0.6, .mix = 1};  // ping_pong by default
  constexpr std::size_t n = 480;
  Stereo signal{testing::impulse(5 * n, 0.8f), testing::impulse(5 * n, 0.4f)};
  signal = testing::processed(Effect{params}, signal);
  // (0.8 + 0.4) / 2 = 0.6: both inputs are averaged before they enter the left line.
  EXPECT_FLOAT_EQ(signal.left[n], 0.6f) << "the mono average, on the left only";
  EXPECT_EQ(signal.right[n], 0.0f);
  // Window 0 holds the dry impulse, so counting starts at 1. Odd echoes belong to the left and
  // even ones to the right, and the other side must be exactly silent.
  for (std::size_t echo = 1; echo < 5; ++echo) {
    const auto window = [&](const std::vector<float>& channel) {
      return energy(std::span(channel).subspan(echo * n, n));
    };
    const bool on_left = echo % 2 == 1;
    EXPECT_GT(window(on_left ? signal.left : signal.right), 1e-3) << "echo " << echo;
    EXPECT_EQ(window(on_left ? signal.right : signal.left), 0.0) << "echo " << echo;
  }
}

TEST(Delay, FeedbackAndDampingAreClamped) {
  struct Case {
    const char* what;
    DelayParams given;
    DelayParams built_as;
  };
  const Case cases[] = {
      {"feedback above 0.98", {.time_ms = 5, .feedback = 1.5}, {.time_ms = 5, .feedback = 0.98}},
      {"negative feedback", {.time_ms = 5, .feedback = -1}, {.time_ms = 5, .feedback = 0}},
      {"damping below 200 Hz", {.time_ms = 5, .damp_hz = 50}, {.time_ms = 5, .damp_hz = 200}},
      {"mix above 1", {.time_ms = 5, .mix = 4}, {.time_ms = 5, .mix = 1}},
  };
  // At 5 ms, or 240 frames, 4800 frames hold 19 repeats, enough for a wrong feedback or damping to
  // build up into a difference.
  const Stereo input = testing::noise(4800, 0.5);
  for (const Case& c : cases) {
    const Stereo given = testing::processed(Effect{c.given}, input);
    const Stereo built_as = testing::processed(Effect{c.built_as}, input);
    EXPECT_EQ(given.left, built_as.left) << c.what;
    EXPECT_EQ(given.right, built_as.right) << c.what;
  }
}

TEST(TimeBased, MixZeroReturnsTheInputUnchanged) {
  // Longer than the delay and the reverb's shortest line, so wet sound exists by then and must be
  // multiplied away exactly.
  const Stereo input = testing::noise(30000, 0.7);
  for (const Effect& effect : {Effect{DelayParams{.time_ms = 20, .mix = 0}},
                               Effect{ReverbParams{.predelay_ms = 0, .mix = 0}}}) {
    const Stereo out = testing::processed(effect, input);
    EXPECT_EQ(out.left, input.left) << effect.index();
    EXPECT_EQ(out.right, input.right) << effect.index();
  }
}

// ---- reverb ----

TEST(Reverb, LineLengthsScaleWithTheSampleRate) {
  // The base lengths are those at 44.1 kHz, and each right line is 23 frames longer than its left
  // one, which makes the two tails differ.
  const ReverbLineLengths at44 = reverb_line_lengths(44100);
  EXPECT_EQ(at44.combs[0], (std::array<std::size_t, 8>{1116, 1188, 1277, 1356, 1422, 1491,
                                                       1557, 1617}));
  EXPECT_EQ(at44.combs[1], (std::array<std::size_t, 8>{1139, 1211, 1300, 1379, 1445, 1514,
                                                       1580, 1640}));
  EXPECT_EQ(at44.all_passes[0], (std::array<std::size_t, 4>{556, 441, 341, 225}));
  EXPECT_EQ(at44.all_passes[1], (std::array<std::size_t, 4>{579, 464, 364, 248}));

  // Scaled and floored: 1116 x 48000 / 44100 = 1214.7 gives 1214. The totals below catch a
  // rounding slip in any of the other lines.
  const ReverbLineLengths at48 = reverb_line_lengths(48000);
  EXPECT_EQ(at48.combs[0][0], 1214u);
  EXPECT_EQ(at48.combs[1][0], 1239u);
  std::size_t combs = 0, all_passes = 0;
  for (int channel = 0; channel < 2; ++channel) {
    combs += std::accumulate(at48.combs[channel].begin(), at48.combs[channel].end(), 0u);
    all_passes +=
        std::accumulate(at48.all_passes[channel].begin(), at48.all_passes[channel].end(), 0u);
  }
  EXPECT_EQ(combs, 24188u);
  EXPECT_EQ(all_passes, 3500u);

  // 556 / 44100 floors to 0, so a length has to be raised to 1.
  const ReverbLineLengths at1 = reverb_line_lengths(1);
  for (std::size_t length : at1.all_passes[0]) EXPECT_EQ(length, 1u) << "never empty";
}

// First frame after the dry impulse where the wet signal is heard.
std::size_t first_wet_frame(const Stereo& out) {
  // Starts at 1 because frame 0 carries the dry sound. With no wet sound the result is the
  // signal's length, which matches no expected frame.
  for (std::size_t i = 1; i < out.left.size(); ++i)
    if (out.left[i] != 0.0f || out.right[i] != 0.0f) return i;
  return out.left.size();
}

TEST(Reverb, PreDelayPostponesTheCombInput) {
  // The combs first answer after their shortest line, 1214 frames at 48 kHz.
  struct Case {
    double predelay_ms;
    std::size_t first_wet;
  };
  // 15 ms at 48 kHz adds 720 frames; a negative pre-delay counts as 0.
  for (const Case c : {Case{0, 1214}, Case{15, 1214 + 720}, Case{-5, 1214}}) {
    Stereo signal{testing::impulse(4000), testing::impulse(4000)};
    signal = testing::processed(Effect{ReverbParams{.predelay_ms = c.predelay_ms}}, signal);
    EXPECT_EQ(first_wet_frame(signal), c.first_wet) << c.predelay_ms << " ms";
    EXPECT_EQ(ReverbProcessor({.predelay_ms = c.predelay_ms}, 48000).predelay_frames(),
              c.first_wet - 1214);
  }
}

TEST(Reverb, WidthZeroSumsBothSidesIntoEachChannel) {
  constexpr std::size_t kFrames = 6000;
  const auto wet = [&](double width) {
    Stereo signal{testing::impulse(kFrames), testing::impulse(kFrames, 0.5f)};
    signal = testing::processed(Effect{ReverbParams{.predelay_ms = 0, .width = width}}, signal);
    // The dry signal passes at unity, so taking each side's own impulse off frame 0 leaves only
    // the wet part.
    signal.left[0] -= 1.0f;
    signal.right[0] -= 0.5f;
    return signal;
  };
  const Stereo separate = wet(1);
  const Stereo summed = wet(0);
  EXPECT_NE(separate.left, separate.right) << "the right lines are longer";
  for (std::size_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(summed.left[i], summed.right[i]) << i;
    // Width 0 gives each side half the sum of the separate tails. The two sides must agree
    // exactly, while the half sum is checked within float rounding.
    ASSERT_NEAR(summed.left[i], (double(separate.left[i]) + separate.right[i]) / 2, 1e-7) << i;
  }
}

TEST(Reverb, TailDecaysAndStaysFinite) {
  for (double size : {0.0, 0.7, 1.0}) {
    constexpr std::size_t kSecond = 48000;
    Stereo signal{testing::impulse(10 * kSecond), testing::impulse(10 * kSecond)};
    signal = testing::processed(Effect{ReverbParams{.size = size, .damping = 0.2}}, signal);
    for (std::size_t i = 0; i < signal.left.size(); ++i)
      ASSERT_TRUE(std::isfinite(signal.left[i]) && std::isfinite(signal.right[i])) << i;
    // Frame 0 is skipped because the dry impulse alone gives an RMS of 1 / sqrt(48000), about
    // 0.0046, which would pass the 1e-3 check with no tail at all.
    const double first = testing::rms(std::span(signal.left).subspan(1, kSecond));
    const double last = testing::rms(std::span(signal.left).last(kSecond));
    EXPECT_GT(first, 1e-3) << "size " << size;
    // After ten seconds the tail must be at least 40 dB down, even at the largest size.
    EXPECT_LT(last, first * 0.01) << "size " << size;
  }
}

}  // namespace
}  // namespace sorvani::dsp
