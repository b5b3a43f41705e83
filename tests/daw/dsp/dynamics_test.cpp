/*
 * The compressor, limiter and clipper are run on short synthetic signals and compared with gains
 * worked out by hand. Some tests drive a processor directly and read its envelope or gain state,
 * while others send a stereo signal through testing::processed and look only at the output. State
 * carries over between process calls, so the tests build a fresh processor for each independent
 * measurement. Envelopes are held in decibels of reduction as positive numbers, which is why
 * output gains are negated before they are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daw/dsp/dynamics.h"
#include "signals.h"

namespace sorvani::dsp {
namespace {

using testing::Stereo;

constexpr double kRate = 48000;

// ---- compressor ----

TEST(Compressor, StaticCurveWithSoftKnee) {
  struct Case {
    double level_db;
    double reduction_db;
  };
  // threshold -18, ratio 4 (slope 0.75), knee 6
  const Case cases[] = {{-40, 0}, {-21, 0}, {-18, 0.5625}, {-15, 2.25}, {-10, 6}, {0, 13.5}};
  for (const Case& c : cases) {
    // With both times at zero a single frame reaches the static curve, so one sample per level is
    // enough.
    CompressorProcessor compressor({.attack_ms = 0, .release_ms = 0}, 48000);
    const float in = static_cast<float>(std::pow(10.0, c.level_db / 20));
    std::vector<float> left = {in}, right = {in};
    compressor.process(left, right);
    EXPECT_NEAR(compressor.envelope_db(), c.reduction_db, 1e-6) << c.level_db << " dB";
    EXPECT_NEAR(-testing::db(left[0] / in), c.reduction_db, 1e-5) << c.level_db << " dB";
  }
}

// Without a knee the reduction starts exactly at the threshold: -20.5 dB gives 0, and -10 dB gives
// 10 * 0.5 = 5. A negative knee behaves as zero. A ratio of 1 or less does nothing; put into 1 -
// 1/ratio, 0.25 would give a slope of -3 and raise the level instead.
TEST(Compressor, HardKneeAndRatioAtMostOne) {
  struct Case {
    CompressorParams params;
    double level_db;
    double reduction_db;
  };
  const Case cases[] = {
      {{.threshold_db = -20, .ratio = 2, .knee_db = 0}, -20.5, 0},
      {{.threshold_db = -20, .ratio = 2, .knee_db = 0}, -10, 5},
      {{.threshold_db = -20, .ratio = 2, .knee_db = -5}, -10, 5},
      {{.ratio = 1}, 0, 0},
      {{.ratio = 0.25}, 0, 0},
  };
  for (const Case& c : cases) {
    CompressorParams params = c.params;
    params.attack_ms = 0;
    params.release_ms = 0;
    CompressorProcessor compressor(params, 48000);
    const float in = static_cast<float>(std::pow(10.0, c.level_db / 20));
    // Only the left side carries signal, yet the full reduction is expected, so the detector
    // follows the louder side and not an average.
    std::vector<float> left = {in}, right = {0.0f};
    compressor.process(left, right);
    EXPECT_NEAR(compressor.envelope_db(), c.reduction_db, 1e-6)
        << "ratio " << c.params.ratio << " knee " << c.params.knee_db;
  }
}

TEST(Compressor, AttackAndReleaseFollowTheirTimeConstants) {
  CompressorProcessor compressor({.attack_ms = 10, .release_ms = 120}, 48000);
  // The level is 18 dB above the threshold, and 18 * 0.75 = 13.5.
  const double target = 13.5;  // 0 dBFS into the default curve
  // 10 ms at 48 kHz is 480 frames: the envelope covers 1 - 1/e of the way.
  std::vector<float> left = testing::constant(480, 1.0f), right = testing::constant(480, 1.0f);
  compressor.process(left, right);
  const double after_attack = compressor.envelope_db();
  // The envelope moves in decibels with a one-pole step, so 480 frames bring it to about 8.53 of
  // the 13.5 dB.
  EXPECT_NEAR(after_attack, target * (1 - std::exp(-1.0)), 1e-6);
  EXPECT_NEAR(-testing::db(left.back()), after_attack, 1e-5) << "output follows the envelope";
  // One attack step covers only about 0.028 dB, a gain near 0.997.
  EXPECT_GT(left.front(), 0.99f) << "the first frame is barely reduced";

  // 120 ms of silence: 5760 frames bring it back to 1/e.
  std::vector<float> quiet(5760, 0.0f), quiet_right(5760, 0.0f);
  // The same processor goes on from 8.53 dB. Silence asks for no reduction, and one release time
  // later about 3.14 dB is left.
  compressor.process(quiet, quiet_right);
  EXPECT_NEAR(compressor.envelope_db(), after_attack * std::exp(-1.0), 1e-6);
}

// The second frame is digital silence, which has no finite decibel level. The envelope must still
// come back to exactly 0, with nothing left of the first frame's 13.5 dB.
TEST(Compressor, ZeroTimesAreInstant) {
  CompressorProcessor compressor({.attack_ms = 0, .release_ms = 0}, 48000);
  std::vector<float> left = {1.0f, 0.0f}, right = {1.0f, 0.0f};
  compressor.process(left, right);
  EXPECT_EQ(compressor.envelope_db(), 0.0) << "released at once on the silent frame";
  EXPECT_NEAR(-testing::db(left[0]), 13.5, 1e-5) << "full reduction on the first frame";
}

TEST(Compressor, MixAndMakeup) {
  struct Case {
    CompressorParams params;
    double expected_gain;  // for a 0 dBFS input, instant times
  };
  const double reduced = std::pow(10.0, -13.5 / 20);
  const Case cases[] = {
      {{.mix = 0}, 1.0},
      {{.mix = -3}, 1.0},
      {{.makeup_db = 6, .mix = 1}, reduced * std::pow(10.0, 6.0 / 20)},
      {{.makeup_db = 6, .mix = 0.5}, 0.5 * reduced * std::pow(10.0, 6.0 / 20) + 0.5},
      {{.ratio = 1, .makeup_db = -6}, std::pow(10.0, -6.0 / 20)},
  };
  for (const Case& c : cases) {
    CompressorParams params = c.params;
    params.attack_ms = params.release_ms = 0;
    CompressorProcessor compressor(params, 48000);
    // Opposite signs at equal size show that the level is taken from magnitudes and that one gain
    // serves both sides.
    std::vector<float> left = {1.0f}, right = {-1.0f};
    compressor.process(left, right);
    EXPECT_FLOAT_EQ(left[0], static_cast<float>(c.expected_gain))
        << "mix " << c.params.mix << " makeup " << c.params.makeup_db;
    EXPECT_EQ(right[0], -left[0]) << "linked gain";
  }
}

// The envelope feeds back into later frames, so a NaN that got into it would stay there. The side
// with a usable value has to set the level.
TEST(Compressor, DetectorIgnoresANanOnOneSide) {
  CompressorProcessor compressor({.attack_ms = 0, .release_ms = 0}, 48000);
  std::vector<float> left = {std::numeric_limits<float>::quiet_NaN()}, right = {1.0f};
  compressor.process(left, right);
  EXPECT_NEAR(compressor.envelope_db(), 13.5, 1e-9);
}

// With a key, detection listens to the key while the gain is applied to the main signal. The three
// runs use equal settings and separate processors, so no envelope leaks from one into the next.
TEST(Compressor, KeyDrivesTheGainReduction) {
  constexpr std::size_t kFrames = 9600;
  const CompressorParams params{.attack_ms = 1, .release_ms = 50};
  const std::vector<float> quiet = testing::sine(kFrames, 440, kRate, 0.01);  // -40 dBFS
  const std::vector<float> loud = testing::constant(kFrames, 1.0f);

  // The quiet signal alone stays below the knee and passes unchanged.
  CompressorProcessor unkeyed(params, 48000);
  std::vector<float> left = quiet, right = quiet;
  unkeyed.process(left, right);
  // Exact equality holds because a level below -21 dB gives no reduction at all, so the gain is
  // exactly 1.
  EXPECT_EQ(left, quiet);

  // Keyed by a loud signal it is turned down by the key's reduction, and the
  // key itself never reaches the output.
  CompressorProcessor keyed(params, 48000);
  left = quiet;
  right = quiet;
  keyed.process_keyed(left, right, loud, loud);
  EXPECT_NEAR(keyed.envelope_db(), 13.5, 1e-6);
  // Only the second half is measured. The attack is 48 frames, so by then the envelope has settled
  // and the level ratio shows the steady 13.5 dB.
  const double gain = testing::rms(std::span(left).last(4800)) /
                      testing::rms(std::span(quiet).last(4800));
  EXPECT_NEAR(-testing::db(gain), 13.5, 0.01);

  // A silent main signal stays silent while the key drives the envelope.
  CompressorProcessor silent_main(params, 48000);
  std::vector<float> zeros(kFrames, 0.0f), zeros_right(kFrames, 0.0f);
  // The right key is empty, and the left one alone is enough to drive the full reduction.
  silent_main.process_keyed(zeros, zeros_right, loud, std::span<const float>());
  EXPECT_NEAR(silent_main.envelope_db(), 13.5, 1e-6);
  EXPECT_EQ(zeros, std::vector<float>(kFrames, 0.0f));
}

TEST(Compressor, MissingKeyCountsAsSilence) {
  const CompressorParams params{.attack_ms = 0, .release_ms = 0};
  // An empty key: a loud main signal is not compressed.
  CompressorProcessor empty_key(params, 48000);
  std::vector<float> left = testing::constant(64, 1.0f), right = left;
  // An empty key does not fall back to the main signal, which at full scale would be reduced by
  // 13.5 dB.
  empty_key.process_keyed(left, right, {}, {});
  EXPECT_EQ(left, testing::constant(64, 1.0f));
  EXPECT_EQ(empty_key.envelope_db(), 0.0);

  // A key shorter than the block keys only its own frames.
  CompressorProcessor short_key(params, 48000);
  left = testing::constant(4, 0.001f);
  right = left;
  const std::vector<float> key = {1.0f, 1.0f};
  short_key.process_keyed(left, right, key, key);
  // The first two frames get a gain of about 0.21, under the 0.25 bound. The key then runs out,
  // and with instant release the last two frames come back unchanged.
  EXPECT_LT(left[1], 0.001f * 0.25f);
  EXPECT_EQ(left[2], 0.001f);
  EXPECT_EQ(left[3], 0.001f);
}

// ---- limiter ----

TEST(Limiter, SpikeComesOutAtTheCeilingAfterTheLookAhead) {
  // Peaks are seen when they enter the delay line and leave it 240 frames later (5 ms at 48 kHz).
  // The gain therefore drops on the first frame, holds while the spike is still inside, and begins
  // to recover once it has left. The input has 341 frames: one for the spike, 240 of hold and 100
  // of release.
  LimiterProcessor limiter(LimiterParams{}, 48000);
  const std::size_t lookahead = limiter.state().lookahead;
  ASSERT_EQ(lookahead, 240u);
  std::vector<float> left = testing::impulse(lookahead + 101), right = left;
  // The spike goes in by itself so that the gain can be read before any release, and the rest
  // follows on the same state.
  limiter.process(std::span(left).first(1), std::span(right).first(1));
  EXPECT_EQ(limiter.state().gain, 0.8912509381337456) << "the gain drops when the spike enters";
  limiter.process(std::span(left).subspan(1), std::span(right).subspan(1));
  for (std::size_t i = 0; i < lookahead; ++i) ASSERT_EQ(left[i], 0.0f) << i;
  // The ceiling is 10^(-1/20), so a spike of 1.0 leaves at exactly the gain that was set for it.
  EXPECT_EQ(left[lookahead], static_cast<float>(0.8912509381337456));
  EXPECT_EQ(right[lookahead], left[lookahead]);
  // Then 100 frames of release towards 1.
  const double coeff = std::exp(-1.0 / (0.08 * 48000));
  EXPECT_NEAR(limiter.state().gain, 1 + (0.8912509381337456 - 1) * std::pow(coeff, 100), 1e-12);
}

// The settings include the hardest case, with no look-ahead, no release time and 12 dB of input
// gain. The ceiling must hold even there, because the gain falls within the frame that brings the
// peak.
TEST(Limiter, NeverExceedsItsCeilingOnAHotSignal) {
  struct Case {
    LimiterParams params;
    double ceiling;
  };
  const Case cases[] = {
      {LimiterParams{}, 0.8912509381337456},
      {{.ceiling_db = -6, .release_ms = 5, .lookahead_ms = 1}, std::pow(10.0, -6.0 / 20)},
      {{.ceiling_db = -0.1, .release_ms = 0, .lookahead_ms = 0, .input_db = 12},
       std::pow(10.0, -0.1 / 20)},
      {{.ceiling_db = 3}, 1.0},  // above 0 counts as 0 dBFS
  };
  for (const Case& c : cases) {
    Stereo hot = testing::noise(48000, 4.0);  // peaks near +12 dBFS
    // Isolated peaks of twice the noise amplitude force sudden extra reduction, starting with the
    // very first frame.
    for (std::size_t i = 0; i < hot.left.size(); i += 997) hot.left[i] = 8.0f;
    hot = testing::processed(Effect{c.params}, hot);
    float peak = 0;
    for (std::size_t i = 0; i < hot.left.size(); ++i)
      peak = std::max({peak, std::fabs(hot.left[i]), std::fabs(hot.right[i])});
    // Samples are floats, so the ceiling is rounded to float as well; the nearest float may lie
    // slightly above the double value.
    EXPECT_LE(peak, static_cast<float>(c.ceiling)) << "ceiling_db " << c.params.ceiling_db;
    EXPECT_GT(peak, static_cast<float>(c.ceiling) * 0.99f) << "limits rather than silences";
  }
}

TEST(Limiter, DelayIsTheLookAheadAndAtLeastOneFrame) {
  struct Case {
    double lookahead_ms;
    std::size_t frames;
  };
  const Case cases[] = {{0, 1}, {-4, 1}, {0.01, 1}, {1, 48}, {5, 240}};
  for (const Case& c : cases) {
    // Both impulses stay below the ceiling, so the output must be an exact delayed copy. Their
    // different heights would show swapped channels.
    Stereo signal{testing::impulse(300, 0.5f), testing::impulse(300, 0.25f)};
    signal = testing::processed(Effect{LimiterParams{.lookahead_ms = c.lookahead_ms}}, signal);
    EXPECT_EQ(signal.left, testing::impulse(300, 0.5f, c.frames)) << c.lookahead_ms << " ms";
    EXPECT_EQ(signal.right, testing::impulse(300, 0.25f, c.frames)) << c.lookahead_ms << " ms";
  }
}

TEST(Limiter, InputGainAndNanOnOneSide) {
  // A look-ahead of zero still delays by one frame, so the results are read at index 1. The
  // boosted 0.25 is about 0.499, below the ceiling, so only the input gain acts on it.
  LimiterProcessor limiter({.ceiling_db = 0, .lookahead_ms = 0, .input_db = 6}, 48000);
  std::vector<float> left = {0.25f, 0.0f}, right = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
  limiter.process(left, right);
  EXPECT_FLOAT_EQ(left[1], static_cast<float>(0.25 * std::pow(10.0, 6.0 / 20)));
  EXPECT_EQ(right[1], 0.0f) << "a NaN comes out as silence";
}

TEST(Limiter, MasterStateHasTheDefaultSettings) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t lookahead;
  };
  // At 44100 Hz 5 ms is 220.5 frames, and the half frame is dropped, giving 220 and not 221.
  for (const Case c : {Case{48000, 240}, Case{44100, 220}}) {
    const LimiterState state = master_limiter_state(c.rate);
    EXPECT_EQ(state.ceiling, 0.8912509381337456);
    EXPECT_EQ(state.input_gain, 1.0);
    // The comparison is exact, so the coefficient has to come from this same double-precision
    // formula with an 80 ms release.
    EXPECT_EQ(state.release_coeff, std::exp(-1.0 / (0.08 * c.rate)));
    EXPECT_EQ(state.lookahead, c.lookahead);
    EXPECT_EQ(state.counter, 0u);
    EXPECT_EQ(state.gain, 1.0);
  }
}

TEST(Limiter, StateFilledByHandRunsLikeTheBuiltOne) {
  // The live mixer sets the fields itself and runs chunks of at most 128 frames.
  LimiterState by_hand;
  by_hand.release_coeff = std::exp(-1.0 / (0.08 * 48000));
  by_hand.lookahead = 240;
  // The second signal is copied before the loop changes the first one in place, so both runs start
  // from the same noise.
  Stereo hand = testing::noise(5000, 3.0), built = hand;
  // 5000 frames make 39 full chunks and a last one of 8. Exact equality below requires the delay
  // line and gain to carry over from chunk to chunk.
  for (std::size_t at = 0; at < hand.left.size(); at += 128) {
    const std::size_t n = std::min<std::size_t>(128, hand.left.size() - at);
    limiter_process(by_hand, std::span(hand.left).subspan(at, n),
                    std::span(hand.right).subspan(at, n));
  }
  built = testing::processed(Effect{LimiterParams{}}, built);
  EXPECT_EQ(hand.left, built.left);
  EXPECT_EQ(hand.right, built.right);
}

// ---- clip ----

// The knee curve as described: unchanged up to K, then bending towards C.
double knee_curve(double u, double ceiling, double knee_start) {
  if (std::fabs(u) <= knee_start) return u;
  // The tanh has slope 1 at zero, so the curve leaves the straight part without a corner, and it
  // stays within 1, so the result cannot pass the ceiling. The knee is at least 0.1 dB wide where
  // this is called, which keeps the divisor above zero.
  const double room = ceiling - knee_start;
  return std::copysign(knee_start + room * std::tanh((std::fabs(u) - knee_start) / room), u);
}

TEST(Clip, SettlesOnTheKneeCurveForConstantLevels) {
  struct Case {
    ClipParams params;
    float level;
  };
  const Case cases[] = {
      {ClipParams{}, 0.3f},                          // below the knee: unchanged
      {ClipParams{}, -0.5f},
      {ClipParams{}, 0.8f},                          // inside the knee
      {ClipParams{}, 50.0f},                         // far above: at the ceiling
      {{.knee_db = 0}, 0.88f},                       // knee clamped to 0.1 dB
      {{.knee_db = 40}, 0.2f},                       // knee clamped to 24 dB
      {{.ceiling_db = 3}, 0.98f},                    // ceiling above 0 counts as 0 dBFS
      {{.input_db = 6, .ceiling_db = -6}, 0.4f},
  };
  for (const Case& c : cases) {
    const double ceiling = std::pow(10.0, std::min(c.params.ceiling_db, 0.0) / 20);
    // The knee start lies knee_db below the ceiling. A knee of 0 becomes 0.1 dB and starts near
    // 0.881, so the level 0.88 passes unchanged. A knee of 40 becomes 24 dB and starts near 0.056,
    // so 0.2 is already bent.
    const double knee_start =
        ceiling * std::pow(10.0, -std::clamp(c.params.knee_db, 0.1, 24.0) / 20);
    const double expected =
        knee_curve(c.level * std::pow(10.0, c.params.input_db / 20), ceiling, knee_start);
    // A constant level lets the filters around the shaper settle, so the last of 400 frames shows
    // the curve alone. The right side is inverted to check that both polarities bend alike.
    Stereo signal{testing::constant(400, c.level), testing::constant(400, -c.level)};
    signal = testing::processed(Effect{c.params}, signal);
    EXPECT_NEAR(signal.left.back(), expected, 2e-6 * std::max(1.0, std::fabs(expected)))
        << "knee " << c.params.knee_db << " level " << c.level;
    EXPECT_EQ(signal.right.back(), -signal.left.back());
    EXPECT_LE(std::fabs(signal.left.back()), static_cast<float>(ceiling));
  }
}

// At 0.01 the impulse is far below the knee, so what comes out is the filters' response, and its
// largest sample marks the delay. Band-limiting spreads the spike over neighbouring frames, which
// is why the peak keeps only about 0.9 of its height.
TEST(Clip, LagsByThirtyTwoFrames) {
  Stereo signal{testing::impulse(128, 0.01f), testing::impulse(128, 0.01f)};
  signal = testing::processed(Effect{ClipParams{}}, signal);
  std::size_t loudest = 0;
  for (std::size_t i = 0; i < signal.left.size(); ++i)
    if (std::fabs(signal.left[i]) > std::fabs(signal.left[loudest])) loudest = i;
  EXPECT_EQ(loudest, ClipProcessor::kLatency);
  EXPECT_NEAR(signal.left[loudest], 0.01f * 0.9f, 0.001f);
}

TEST(Clip, HotToneStaysNearTheCeiling) {
  // A tone driven far into the shoulder comes out close to the ceiling; the
  // band-limiting after the shaper may ring a little above it.
  const std::vector<float> tone = testing::sine(48000, 220, kRate, 4.0);
  Stereo hot{tone, tone};
  hot = testing::processed(Effect{ClipParams{}}, hot);
  float peak = 0;
  for (float x : hot.left) peak = std::max(peak, std::fabs(x));
  // The bounds allow peaks between about 0.847 and 0.980 around a ceiling of 0.891.
  EXPECT_LT(peak, 0.8912509381337456 * 1.1);
  EXPECT_GT(peak, 0.8912509381337456 * 0.95);
}

}  // namespace
}  // namespace sorvani::dsp
