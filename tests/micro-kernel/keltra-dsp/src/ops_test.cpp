#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "keltra-dsp/src/ops.h"
#include "stereo.h"

namespace sorvani::kdsp {
namespace {

using testing::rendered;
using testing::stage_of;
using testing::Stereo;

constexpr ChainTiming kOps48k{48000, 120, 0};

TEST(FilterOp, CutoffIsLimitedBelowNyquistAndTheFirstBlockDoesNotRamp) {
  FilterState state;
  prepare_filter(state, 20000, 0.707, 44100, 128);
  const double expected = std::tan(std::numbers::pi * 19845 / 44100);
  EXPECT_DOUBLE_EQ(state.g_new, expected);
  EXPECT_EQ(state.g_start, state.g_new);
  prepare_filter(state, 1000, 0.707, 44100, 128);
  EXPECT_DOUBLE_EQ(state.g_start, expected) << "later blocks ramp from the previous coefficient";
}

TEST(FilterOp, BandPassPassesItsCentreAtUnityGain) {
  const Stereo in = testing::sine(48000, 1000, 48000, 0.5);
  const Stereo out = rendered(kOps48k, {stage_of("filter", {{"cutoff", 1000}, {"q", 4}}, 2)}, in);
  const auto tail = [](const std::vector<float>& v) { return std::span(v).subspan(24000); };
  EXPECT_NEAR(testing::rms(tail(out.left)) / testing::rms(tail(in.left)), 1.0, 1e-3);
}

TEST(DelayOp, AnImpulseComesBackOnceAtEightTenthsInItsOwnChannel) {
  const Stereo out = rendered(kOps48k, {stage_of("delay", {{"feedback", 0}, {"mix", 1}})},
                              testing::impulse_left(60000));
  EXPECT_FLOAT_EQ(out.left[0], 1.0f) << "the dry signal passes";
  EXPECT_FLOAT_EQ(out.left[18000], 0.8f);
  for (std::size_t i = 1; i < out.left.size(); ++i) {
    if (i != 18000) {
      ASSERT_EQ(out.left[i], 0.0f) << i;
    }
    ASSERT_EQ(out.right[i], 0.0f) << i;
  }
}

TEST(DelayOp, LongDelaysAreLimitedByTheLine) {
  float buffer[2 * 192000];
  OpState state = make_op_state(OpKind::delay, 48000, frames_per_beat(48000, 30), buffer);
  EXPECT_EQ(state.delay.length, 192000u);
  FrameContext at;
  at.frames_per_beat = frames_per_beat(48000, 30);
  at.on_level = 1;
  delay_frame(state.delay, 4, 0.35, 1, at, {});
  EXPECT_EQ(state.delay.d, 191996) << "the first frame takes the target at once";
  delay_frame(state.delay, 1, 0.35, 1, at, {});
  EXPECT_DOUBLE_EQ(state.delay.d, 191996 + (96000 - 191996) * 0.0008);
}

TEST(ReverbOp, LinesFollowTheFreeverbTuningsScaledToTheRate) {
  EXPECT_EQ(reverb_comb_length(0, 0, 48000), 1215u);
  EXPECT_EQ(reverb_comb_length(1, 0, 48000), 1240u);
  EXPECT_EQ(reverb_allpass_length(0, 3, 44100), 225u);
  EXPECT_EQ(reverb_allpass_length(1, 3, 44100), 248u);
  EXPECT_EQ(reverb_comb_length(0, 0, 1), 1u);
}

TEST(FlangerOp, DelaySweepsBetweenItsLimits) {
  EXPECT_NEAR(flanger_delay_frames(-1, 1, 48000), 14.4, 1e-9);
  EXPECT_NEAR(flanger_delay_frames(1, 1, 48000), 350.4, 1e-9);
  EXPECT_NEAR(flanger_delay_frames(1, 0, 48000), 62.4, 1e-9);
}

// A ramp whose value tells the timeline position each sample came from.
Stereo ramp(std::size_t frames) {
  Stereo s = testing::silence(frames);
  for (std::size_t i = 0; i < frames; ++i) s.left[i] = s.right[i] = float(double(i) / 1e6);
  return s;
}

TEST(RepeatOp, CatchesTheSliceSinceTheLastGridLineAndLoopsIt) {
  OperatorChain chain;
  const OperatorStage repeat = stage_of("repeat", {{"beats", 0.25}, {"on", 0}});
  ASSERT_TRUE(build_operator_chain(kOps48k, std::span(&repeat, 1), chain).ok());
  const Stereo in = ramp(40000);
  Stereo out = testing::silence(40000);
  auto run = [&](std::size_t from, std::size_t to) {
    process_operator_chain(chain, std::span(in.left).subspan(from, to - from),
                           std::span(in.right).subspan(from, to - from),
                           std::span(out.left).subspan(from, to - from),
                           std::span(out.right).subspan(from, to - from));
  };
  run(0, 15000);
  chain.ops[0].targets[2] = 1;  // `on` rises at timeline position 15000
  for (std::size_t at = 15000; at < 40000; at += 500) run(at, at + 500);
  // From 18000 on the slice of positions 12000..17999 repeats every 6000.
  for (std::size_t k : {0u, 1000u, 5999u})
    for (std::size_t loop : {18000u, 24000u, 30000u})
      EXPECT_NEAR(out.left[loop + k], (12000 + k) / 1e6, 2e-6) << loop + k;
}

TEST(RepeatOp, AGateOfOneHalfSilencesTheSecondHalfOfEachRepeat) {
  OperatorChain chain;
  const OperatorStage repeat = stage_of("repeat", {{"beats", 0.25}, {"gate", 0.5}});
  ASSERT_TRUE(build_operator_chain(kOps48k, std::span(&repeat, 1), chain).ok());
  Stereo in = testing::silence(48000);
  std::fill(in.left.begin(), in.left.end(), 0.5f);
  const Stereo out = testing::processed(chain, in, 128);
  // Caught at frame 0 (a grid line), full at 6000, then loops of 6000.
  EXPECT_NEAR(out.left[12000 + 1500], 0.5, 1e-6);
  EXPECT_NEAR(out.left[12000 + 4500], 0.0, 1e-6);
  EXPECT_NEAR(out.left[18000 + 1500], 0.5, 1e-6);
  // While filling, r / D is near 1: the filling phase is nearly silent.
  EXPECT_LT(std::fabs(out.left[3000]), 1e-3);
}

TEST(SliceOp, DepthOneSilencesTheSecondHalfOfEachSlice) {
  Stereo in = testing::silence(24000);
  std::fill(in.left.begin(), in.left.end(), 0.25f);
  std::fill(in.right.begin(), in.right.end(), 0.25f);
  const Stereo full = rendered(kOps48k, {stage_of("slice", {{"beats", 0.25}, {"depth", 1}})}, in);
  EXPECT_NEAR(full.left[1500], 0.25, 1e-6);
  EXPECT_NEAR(full.left[4500], 0.0, 1e-6);
  EXPECT_NEAR(full.left[7500], 0.25, 1e-6);
  const Stereo none = rendered(kOps48k, {stage_of("slice", {{"beats", 0.25}, {"depth", 0}})}, in);
  EXPECT_EQ(none.left, in.left);
}

TEST(CrushOp, RoundsToTheBitDepthAndHoldsFrames) {
  Stereo in = testing::sine(64, 1000, 48000, 0.7);
  const Stereo fine = rendered(kOps48k, {stage_of("crush", {{"hold", 1}, {"bits", 16}})}, in);
  for (std::size_t i = 0; i < 64; ++i) {
    const double scaled = double(fine.left[i]) * 32768;
    ASSERT_EQ(scaled, std::floor(scaled)) << i;
    ASSERT_NEAR(fine.left[i], in.left[i], 1.0 / 65536 + 1e-9) << i;
  }
  const Stereo held = rendered(kOps48k, {stage_of("crush", {{"hold", 4}})}, in);
  EXPECT_EQ(held.left[0], 0.0f);
  EXPECT_EQ(held.left[1], 0.0f);
  EXPECT_EQ(held.left[2], 0.0f);
  EXPECT_NE(held.left[3], 0.0f);
  EXPECT_EQ(held.left[4], held.left[3]);
}

TEST(RingOp, MixZeroLeavesTheSignalAndMixOneMultipliesBySine) {
  const Stereo in = testing::sine(4800, 50, 48000, 0.5);
  EXPECT_EQ(rendered(kOps48k, {stage_of("ring", {{"mix", 0}})}, in).left, in.left);
  const Stereo out = rendered(kOps48k, {stage_of("ring", {{"frequency", 300}, {"mix", 1}})}, in);
  for (std::size_t i = 0; i < 4800; i += 37) {
    const double carrier = std::sin(std::fmod(2 * std::numbers::pi * 300 * double(i + 1) / 48000,
                                              2 * std::numbers::pi));
    ASSERT_NEAR(out.left[i], in.left[i] * carrier, 1e-6) << i;
  }
}

}  // namespace
}  // namespace sorvani::kdsp
