/*
 * Checks the live mixer by rendering small hand-made plans and comparing the samples with values
 * worked out by hand. Most tracks hold one constant level, so a fade, a dip or an effect shows up
 * directly as a distance from that level. Samples are interleaved, left at 2k and right at 2k + 1,
 * and k counts from the start of the window, not of the set. Further cases call the helpers for
 * controls, interpolation and filter cutoff directly. The effect tests at the end compare a render
 * with operator chains run outside the mixer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "keltra-dsp/src/ops.h"
#include "lunvik/mixer/mixer.h"
#include "mixer_fixture.h"

namespace sorvani::mixer {
namespace {

using namespace sorvani::mixer::testing;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Start, end and length are set positions in frames; frames is how many the window must deliver.
struct WindowCase {
  const char* what;
  double start, end, length;
  std::uint64_t frames;
};

class MixerWindow : public ::testing::TestWithParam<WindowCase> {};

// The track lasts one second even where the plan is longer. That does not matter here, because
// silence is delivered and counted like sound.
TEST_P(MixerWindow, DeliversExactlyTheFramesOfTheWindow) {
  const WindowCase c = GetParam();
  const std::vector<float> dc(2 * 48000, 0.25f);
  const std::vector<TrackAudio> tracks{{dc, 48000}};
  const auto plan = plan_of(48000, c.length, {deck_of(0, {whole_segment(0, c.length)})});
  const Rendered r = render(plan, tracks, c.start, c.end);
  EXPECT_EQ(r.result.frames, c.frames) << c.what;
  EXPECT_EQ(r.samples.size(), 2 * c.frames) << c.what;
}

// The end is capped at 4 s past the length: 48000 + 4 × 48000 = 240000. The start rounds down and
// the end up, so 1000.5 to 2000.2 becomes 1000 to 2001, which is 1001 frames. The last case starts
// late enough for a full pre-roll, whose frames must not be counted.
INSTANTIATE_TEST_SUITE_P(
    Windows, MixerWindow,
    ::testing::Values(WindowCase{"to the end: 4 s past the length", 0, kInf, 48000, 48000 + 192000},
                      WindowCase{"an end beyond is cut there", 0, 1e12, 48000, 240000},
                      WindowCase{"a start past the end: one frame", 10, 5, 48000, 1},
                      WindowCase{"fractions: floor start, ceil end", 1000.5, 2000.2, 48000, 1001},
                      WindowCase{"with pre-roll", 300000, 300100, 480000, 100}));

TEST(Mixer, AtUnityTheStripAndLimiterPassTheVoiceDelayedOnlyByTheCompensation) {
  const std::vector<float> dc(2 * 96000, 0.5f);
  const std::vector<TrackAudio> tracks{{dc, 48000}};
  const auto plan = plan_of(48000, 96000, {deck_of(0, {whole_segment(0, 96000)})});
  const Rendered r = render(plan, tracks, 0, 96000);
  ASSERT_EQ(r.samples.size(), 2u * 96000);
  // A voice fades in over 3 ms, 144 frames at this rate, so frame 72 sits at half level, 0.25.
  // Matching the ramp at frame k itself shows that the output is not shifted against the set's
  // time.
  const double fade = 0.003 * 48000;
  for (std::size_t k : {0u, 10u, 72u, 143u}) EXPECT_NEAR(r.samples[2 * k], 0.5 * k / fade, 1e-6) << k;
  // Level from the end of the fade on, read from the right channel while the ramp was read from
  // the left. The neighbours 32767 and 32768 would show a step between them.
  for (std::size_t k : {144u, 30000u, 32767u, 32768u, 40000u, 95000u})
    EXPECT_NEAR(r.samples[2 * k + 1], 0.5, 1e-6) << k;
  EXPECT_NEAR(r.result.peak, 0.5, 1e-6);
  EXPECT_GE(r.calls, 3u);  // one call per block
}

// A deck is built into a render only when it can sound in the window (with
// the 4 s pre-roll before it and the look-ahead after): a render of a set
// with many declared decks costs what its playing decks cost.
TEST(Mixer, OnlyDecksThatCanSoundInTheWindowAreBuilt) {
  const std::vector<float> dc(2 * 48000, 0.25f);
  const std::vector<TrackAudio> tracks{{dc, 48000}};
  constexpr double kSecond = 48000;
  const mix::PlanDeck idle = deck_of(0, {});
  const mix::PlanDeck plays = deck_of(0, {whole_segment(20 * kSecond, 30 * kSecond)});
  const mix::PlanDeck before = deck_of(0, {whole_segment(0, 5 * kSecond)});
  const mix::PlanDeck in_pre_roll = deck_of(0, {whole_segment(0, 17 * kSecond)});
  const mix::PlanDeck after = deck_of(0, {whole_segment(45 * kSecond, 50 * kSecond)});
  // Its segment covers the whole window, but the track list holds one entry, so index 3 has no
  // audio and the deck is left out.
  const mix::PlanDeck no_track = deck_of(3, {whole_segment(0, 50 * kSecond)});
  mix::PlanDeck ringing = deck_of(0, {});
  mix::DeckEffect effect;
  effect.label = "ring";
  effect.stages.push_back(kdsp::initial_param_values(*kdsp::find_operator_spec("ring")));
  effect.from = 5 * kSecond;
  effect.to = 13 * kSecond;  // rings on to 17 s, into the pre-roll
  ringing.effects.push_back(effect);
  // Copied after the effect was added, so the two decks differ in the effect's end alone. With a 4
  // s tail that one second either side of the 16 s mark decides whether the deck is built.
  mix::PlanDeck rung_out = ringing;
  rung_out.effects[0].to = 11 * kSecond;  // over at 15 s, before the pre-roll
  // The position in this list is the index sounding_decks returns: plays is 1, in_pre_roll 3 and
  // ringing 6.
  const auto plan = plan_of(48000, 60 * kSecond,
                            {idle, plays, before, in_pre_roll, after, no_track, ringing, rung_out});
  // Set seconds 20 to 40: the pre-roll starts at 16 s.
  EXPECT_EQ(sounding_decks(plan, tracks, 20 * kSecond, 40 * kSecond),
            (std::vector<std::size_t>{1, 3, 6}));
  // Compared sample for sample without a tolerance: leaving decks out must not change the result
  // at all.
  const Rendered all = render(plan, tracks, 20 * kSecond, 40 * kSecond);
  const Rendered built = render(plan_of(48000, 60 * kSecond, {plays, in_pre_roll, ringing}), tracks,
                                20 * kSecond, 40 * kSecond);
  EXPECT_EQ(all.samples, built.samples) << "the decks left out made no sound";
}

// One joint between two segments of a deck, marked seamless or not, and the level expected at its
// lowest point.
struct SeamCase {
  bool seamless;
  double least;  // the smallest level around the joint
};

class MixerJoint : public ::testing::TestWithParam<SeamCase> {};

TEST_P(MixerJoint, ASeamlessSuccessorPlaysThroughAndAnyOtherDips) {
  const std::vector<float> dc(2 * 96000, 0.5f);
  const std::vector<TrackAudio> tracks{{dc, 48000}};
  // The first segment plays 24000 frames, 0.5 s of the track, and this one goes on from 0.5 s. The
  // audio is therefore continuous, and a dip can come only from the fades at the joint.
  mix::Segment second = whole_segment(24000, 48000, 0.5);
  second.seamless = GetParam().seamless;
  const auto plan = plan_of(48000, 48000, {deck_of(0, {whole_segment(0, 24000), second})});
  const Rendered r = render(plan, tracks, 0, 48000);
  double least = 1;
  // Looks 200 frames to each side of the joint, wider than the 144 frames of a 3 ms fade.
  for (std::size_t k = 23800; k < 24200; ++k) least = std::min(least, double(r.samples[2 * k]));
  EXPECT_NEAR(least, GetParam().least, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Joints, MixerJoint,
                         ::testing::Values(SeamCase{true, 0.5}, SeamCase{false, 0.0}));

// The 0.25 s loop holds 997 × 0.25 = 249.25 cycles, so its end and its start are a quarter cycle
// apart. A loop of whole cycles would join smoothly by itself and prove nothing about the
// crossfade.
TEST(Mixer, ALoopRepeatsWithItsPeriodAndItsSeamDoesNotClick) {
  constexpr double kRate = 48000;
  const std::vector<float> tone = stereo_sine(96000, 997, kRate, 0.5);
  const std::vector<TrackAudio> tracks{{tone, 48000}};
  mix::Segment loop = whole_segment(0, 96000, 0.5);
  loop.looped = mix::Loop{0.5, 0.25};  // 12000 frames, not whole cycles of the tone
  const auto plan = plan_of(48000, 96000, {deck_of(0, {loop})});
  const Rendered r = render(plan, tracks, 0, 96000);
  // Starts after the fade-in, which the next repeat does not have and which would spoil the
  // comparison.
  for (std::size_t k = 1000; k < 13000; k += 7)
    EXPECT_NEAR(r.samples[2 * k], r.samples[2 * (k + 12000)], 1e-5) << k;
  // A sine steps at most 2 pi f / rate times its amplitude per frame; a
  // loop wrapped without the crossfade jumps far more at the seam.
  const double step = 2 * std::numbers::pi * 997 / kRate * 0.5;
  // The limit is about 0.065 a frame, with 5 % to spare. The scan leaves out the fade-in and stops
  // short of the segment's end at 96000, since a fade changes the steps too.
  double worst = 0;
  for (std::size_t k = 200; k + 1 < 95000; ++k)
    worst = std::max(worst, double(std::fabs(r.samples[2 * (k + 1)] - r.samples[2 * k])));
  EXPECT_LT(worst, step * 1.05);
}

// The 4 s pre-roll begins at frame 216000 - 192000 = 24000, and the loud segment runs to 96000.
// The mixer thus works through 1.5 s of loud audio that must show up neither in the peak nor in
// the frame count.
TEST(Mixer, PeakAndFramesCountOnlyWhatIsDelivered) {
  const std::vector<float> loud(2 * 96000, 0.8f);
  const std::vector<TrackAudio> tracks{{loud, 48000}};
  // Loud only in the pre-roll of a window that starts at 4.5 s.
  const auto plan = plan_of(48000, 480000, {deck_of(0, {whole_segment(0, 96000)})});
  const Rendered r = render(plan, tracks, 216000, 264000);
  EXPECT_EQ(r.result.frames, 48000u);
  EXPECT_LT(r.result.peak, 1e-20f);
}

// A deck whose track index is out of range still gives a window of full length, with a peak of
// exactly 0. The second half renders one plan twice and expects equal samples, so nothing may
// carry over from one render to the next.
TEST(Mixer, ADeckWithoutItsTrackIsSilentAndTwoRendersAgree) {
  const std::vector<float> tone = stereo_sine(48000, 440, 48000, 0.3);
  const std::vector<TrackAudio> tracks{{tone, 48000}};
  const auto lost = plan_of(48000, 48000, {deck_of(3, {whole_segment(0, 48000)})});
  const Rendered silent = render(lost, tracks, 0, 48000);
  EXPECT_EQ(silent.result.frames, 48000u);
  EXPECT_EQ(silent.result.peak, 0.0f);
  const auto plan = plan_of(48000, 48000, {deck_of(0, {whole_segment(0, 48000)})});
  EXPECT_EQ(render(plan, tracks).samples, render(plan, tracks).samples);
}

// The expected factor is a linear gain for the controls in decibels, but the position itself for
// the filter.
struct ControlCase {
  const char* what;
  std::vector<mix::ControlEvent> controls;
  const char* control;
  double frame;
  double factor;
};

class MixerControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(MixerControls, ChooseTheLatestChangeAndRampInDecibels) {
  const ControlCase& c = GetParam();
  EXPECT_NEAR(control_factor(c.controls, c.control, c.frame), c.factor, 1e-12) << c.what;
}

// Minus infinity decibels stands for a kill, a factor of exactly 0.
const double kMinusInf = -std::numeric_limits<double>::infinity();
// A ramp cannot run evenly from minus infinity, so it is silent at its first frame and then climbs
// from -60 dB. Over 1000 frames to 0 dB that is 0.06 dB a frame: -59.94 dB at frame 1, -30 dB at
// frame 500. Where two changes start at the same frame the order number decides, not the place in
// the list: order 2 with -6 dB wins although it is listed first.
INSTANTIATE_TEST_SUITE_P(
    Controls, MixerControls,
    ::testing::Values(
        ControlCase{"no change: 0 dB", {}, "gain", 100, 1.0},
        ControlCase{"no change: filter open", {}, "filter", 100, 0.0},
        ControlCase{"a kill", {set_control("low", 0, kMinusInf)}, "low", 10, 0.0},
        ControlCase{"a ramp from a kill is silent at its start",
                    {{"gain", 0, 1000, kMinusInf, 0, 0, 1}}, "gain", 0, 0.0},
        ControlCase{"and moves on from -60 dB", {{"gain", 0, 1000, kMinusInf, 0, 0, 1}}, "gain",
                    1, std::pow(10.0, (-60 + 0.06) / 20)},
        ControlCase{"ramp halfway is -30 dB", {{"gain", 0, 1000, kMinusInf, 0, 0, 1}}, "gain",
                    500, std::pow(10.0, -1.5)},
        ControlCase{"after the ramp", {{"gain", 0, 1000, kMinusInf, 0, 0, 1}}, "gain", 5000, 1.0},
        ControlCase{"equal from: the larger order wins",
                    {set_control("mid", 10, -6, 2), set_control("mid", 10, 6, 1)}, "mid", 20,
                    std::pow(10.0, -6.0 / 20)},
        ControlCase{"before a change", {set_control("high", 10, -6)}, "high", 9, 1.0},
        ControlCase{"filter position as it is", {set_control("filter", 0, -0.5)}, "filter", 3,
                    -0.5}));

struct InterpolationCase {
  double x;
  float value;
};

class MixerInterpolation : public ::testing::TestWithParam<InterpolationCase> {};

// x is a position in frames, and the 0 passed with it picks the left channel.
TEST_P(MixerInterpolation, CatmullRomMeetsTheSamplesAndIsSilentOutside) {
  // A straight line 0, 1, 2, 3, 4 (left) is reproduced exactly between samples.
  const std::vector<float> line{0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  EXPECT_FLOAT_EQ(interpolated_sample(line, 0, GetParam().x), GetParam().value);
}

// The points between samples have two neighbours on each side within the line: 1.5 uses frames 0
// to 3, 2.25 uses 1 to 4. Frames -3 and 9 lie outside and give 0. The value 1e300 fits no integer
// index, so the range has to be checked before any conversion.
INSTANTIATE_TEST_SUITE_P(Points, MixerInterpolation,
                         ::testing::Values(InterpolationCase{2, 2}, InterpolationCase{1.5, 1.5},
                                           InterpolationCase{2.25, 2.25},
                                           InterpolationCase{-3, 0}, InterpolationCase{9, 0},
                                           InterpolationCase{1e300, 0}));

struct FilterCutoffCase {
  double position, hz;
};

class MixerFilterCutoff : public ::testing::TestWithParam<FilterCutoffCase> {};

// The tolerance is relative, as the expected cutoffs run from 20 to about 20000 Hz.
TEST_P(MixerFilterCutoff, SweepsFromTheEdgesOfHearingToTheEnds) {
  EXPECT_NEAR(filter_cutoff(GetParam().position), GetParam().hz, GetParam().hz * 1e-12);
}

// Just below 0 the cutoff is near 20000 Hz and falls by a factor of 0.003 to 60 Hz at -1; from 0
// up it goes from 20 to 8000 Hz. The jump at 0 makes the sign matter, and -0.0 must count as 0,
// not as negative.
INSTANTIATE_TEST_SUITE_P(Positions, MixerFilterCutoff,
                         ::testing::Values(FilterCutoffCase{-1, 60}, FilterCutoffCase{-0.0, 20},
                                           FilterCutoffCase{-1e-9, 20000 * std::pow(0.003, 1e-9)},
                                           FilterCutoffCase{0, 20}, FilterCutoffCase{1, 8000}));

// ---- deck effects -------------------------------------------------------

mix::DeckEffect ring_effect(double from, double to) {
  // One ring stage with its initial parameters, running between two set frames. The lookup result
  // is used without a check, so the operator must exist under this name.
  mix::DeckEffect effect;
  effect.label = "ring";
  kdsp::OperatorStage stage = kdsp::initial_param_values(*kdsp::find_operator_spec("ring"));
  effect.stages.push_back(stage);
  effect.from = from;
  effect.to = to;
  return effect;
}

// Effect and window positions count from the start of the set, the probe from the start of the
// window. With a window at 240000, an effect from 241000 begins at delivered frame 1000.
struct EffectCase {
  const char* what;
  double from, to, start;
  std::size_t probe_from, probe_to;  // delivered frames
  bool processed;
};

class MixerDeckEffects : public ::testing::TestWithParam<EffectCase> {};

TEST_P(MixerDeckEffects, RunOnTheirStretchAndTheirTailOnly) {
  const EffectCase& c = GetParam();
  const std::vector<float> dc(2 * 48000 * 40, 0.5f);
  const std::vector<TrackAudio> tracks{{dc, 48000}};
  auto deck = deck_of(0, {whole_segment(0, 48000 * 40)});
  deck.effects.push_back(ring_effect(c.from, c.to));
  const auto plan = plan_of(48000, 48000 * 40, {deck});
  const Rendered r = render(plan, tracks, c.start, c.start + 48000 * 12);
  double farthest = 0;  // from the dry level
  // Takes the largest distance, because a processed signal may pass through the dry level: one
  // frame near 0.5 would not show that the effect is off.
  for (std::size_t k = c.probe_from; k < c.probe_to; ++k)
    farthest = std::max(farthest, std::fabs(double(r.samples[2 * k]) - 0.5));
  if (c.processed) {
    EXPECT_GT(farthest, 0.1) << c.what;
  } else {
    EXPECT_LT(farthest, 1e-6) << c.what;
  }
}

// The first two cases meet at delivered frame 1000, which is no multiple of the 128-frame chunk,
// so the effect must begin inside a chunk. In the third the pre-roll reaches back to 1 s and takes
// in the effect's start at 3 s. In the fourth the probe waits 9600 frames, 200 ms, far beyond the
// glide. In the last the tail ends at 6 + 4 = 10 s, which is 5 s into the window.
INSTANTIATE_TEST_SUITE_P(
    Spans, MixerDeckEffects,
    ::testing::Values(
        EffectCase{"dry before from, inside a chunk", 48000 * 5 + 1000, 48000 * 7, 48000 * 5, 200,
                   1000, false},
        EffectCase{"wet from there on", 48000 * 5 + 1000, 48000 * 7, 48000 * 5, 1000, 4000, true},
        EffectCase{"started in the pre-roll, running at the window's start", 48000 * 3,
                   48000 * 8, 48000 * 5, 0, 2000, true},
        EffectCase{"switched off from its first chunk when it ends where it starts: gone "
                   "once its 6 ms glide has settled",
                   48000 * 5 + 1000, 48000 * 5 + 1000, 48000 * 5, 1000 + 9600, 48000 * 4, false},
        EffectCase{"gone 4 s after its end", 48000 * 5, 48000 * 6, 48000 * 5,
                   48000 * 5 + 200, 48000 * 6, false}));

// Holding makes the crush depend strongly on the signal it is given, so swapping it with the ring
// gives a clearly different result.
kdsp::OperatorStage mixer_held_crush() {
  kdsp::OperatorStage stage = kdsp::initial_param_values(*kdsp::find_operator_spec("crush"));
  stage.values[kdsp::param_index(*stage.spec, "hold")] = 16;
  return stage;
}

// The dry voice of a constant track through `stages`, one chain after the
// other, in 128-frame blocks from the set's start, as a deck runs them.
std::vector<float> mixer_chained(std::vector<kdsp::OperatorStage> stages, std::size_t frames) {
  std::vector<float> left(frames), right(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    // The same 3 ms fade-in the mixer gives a voice; without it the first 144 frames would not
    // match a render.
    const float fade = static_cast<float>(std::min(double(k) / (0.003 * 48000), 1.0));
    left[k] = right[k] = 0.5f * fade;
  }
  for (const kdsp::OperatorStage& stage : stages) {
    kdsp::OperatorChain chain;
    EXPECT_TRUE(kdsp::build_operator_chain({48000, 120, 0}, {&stage, 1}, chain).ok());
    // The stage reads from copies, since its output overwrites left and right, which then become
    // the input of the next stage.
    const std::vector<float> in_left = left, in_right = right;
    for (std::size_t at = 0; at < frames; at += kChunkFrames) {
      const std::size_t n = std::min(kChunkFrames, frames - at);
      kdsp::process_operator_chain(chain, {in_left.data() + at, n}, {in_right.data() + at, n},
                                   {left.data() + at, n}, {right.data() + at, n});
    }
  }
  return left;
}

TEST(MixerDeckEffectsOrder, EffectsStartingTogetherRunInProgramOrderEachOnTheOnesBefore) {
  constexpr std::size_t kFrames = 48000;
  // Two seconds of stereo for a render of one, so the end of the segment and of the effects stays
  // out of the comparison.
  const std::vector<float> dc(2 * kFrames * 2, 0.5f);
  const std::vector<TrackAudio> tracks{{dc, 48000}};
  auto deck = deck_of(0, {whole_segment(0, 2 * kFrames)});
  deck.effects.push_back(ring_effect(0, 2 * kFrames));
  deck.effects.push_back(ring_effect(0, 2 * kFrames));
  // Swaps the second effect's ring for the crush, which leaves two effects with the same start and
  // only their place in the list to order them.
  deck.effects.back().stages[0] = mixer_held_crush();
  const Rendered r = render(plan_of(48000, 2 * kFrames, {deck}), tracks, 0, kFrames);
  const kdsp::OperatorStage ring = ring_effect(0, 1).stages[0];
  const std::vector<float> in_order = mixer_chained({ring, mixer_held_crush()}, kFrames);
  const std::vector<float> reversed = mixer_chained({mixer_held_crush(), ring}, kFrames);
  double off_order = 0, off_reversed = 0;
  for (std::size_t k = 0; k < kFrames; ++k) {
    off_order = std::max(off_order, std::fabs(double(r.samples[2 * k]) - in_order[k]));
    off_reversed = std::max(off_reversed, std::fabs(double(r.samples[2 * k]) - reversed[k]));
  }
  // Both bounds are needed: the first shows that the render follows the program order, the second
  // that the two orders differ enough for this test to tell them apart.
  EXPECT_LT(off_order, 1e-5);
  EXPECT_GT(off_reversed, 1e-2);
}

}  // namespace
}  // namespace sorvani::mixer
