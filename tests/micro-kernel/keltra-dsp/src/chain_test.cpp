#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "keltra-dsp/src/chain.h"
#include "keltra-dsp/src/render.h"
#include "stereo.h"

namespace sorvani::kdsp {
namespace {

using testing::rendered;
using testing::stage_of;
using testing::Stereo;

constexpr ChainTiming k48k{48000, 120, 0};

TEST(OperatorChain, TempoNotAboveZeroCountsAs120) {
  for (double tempo : {0.0, -90.0, std::nan("")}) {
    OperatorChain chain;
    ASSERT_TRUE(build_operator_chain({48000, tempo, 0}, {}, chain).ok());
    EXPECT_EQ(chain.frames_per_beat, 24000) << tempo;
  }
}

TEST(OperatorChain, EmptyChainPassesTheInputWithNonFiniteSamplesAsZero) {
  Stereo in = testing::silence(4);
  in.left = {0.5f, std::numeric_limits<float>::infinity(), std::nanf(""), -0.25f};
  const Stereo out = rendered(k48k, {}, in);
  EXPECT_EQ(out.left, (std::vector<float>{0.5f, 0.0f, 0.0f, -0.25f}));
}

TEST(OperatorChain, SilentOperatorsStopTheBuildWithTheirName) {
  struct Case {
    std::vector<const char*> stages;
    std::string_view refused;
  };
  for (const Case& c : {Case{{"filter", "drive"}, "drive"}, Case{{"follow"}, "follow"},
                        Case{{"species", "filter"}, "species"}}) {
    std::vector<OperatorStage> stages;
    for (const char* name : c.stages) stages.push_back(stage_of(name));
    OperatorChain chain;
    const ChainBuild build = build_operator_chain(k48k, stages, chain);
    EXPECT_EQ(build.failure, ChainFailure::silent_operator);
    EXPECT_EQ(build.operator_name, c.refused);
    EXPECT_EQ(chain.op_count, 0u);
    const Stereo in = testing::silence(8);
    EXPECT_EQ(render_operator_chain(k48k, stages, {}, in.left, in.right).build.operator_name,
              c.refused);
  }
}

TEST(OperatorChain, RefusesSampleRatesThatCannotHoldItsLines) {
  for (double rate : {0.0, -48000.0, 0.5, double(NAN), double(INFINITY), 1e7}) {
    OperatorChain chain;
    EXPECT_EQ(build_operator_chain({rate, 120, 0}, std::vector{stage_of("delay")}, chain).failure,
              ChainFailure::sample_rate)
        << rate;
  }
}

TEST(OperatorChain, OnlyTheShorterOutputIsProcessed) {
  OperatorChain chain;
  ASSERT_TRUE(build_operator_chain(k48k, std::vector{stage_of("ring", {{"mix", 0}})}, chain).ok());
  const std::vector<float> in(10, 0.5f);
  std::vector<float> left(10, 9.0f), right(6, 9.0f);
  process_operator_chain(chain, in, in, left, right);
  EXPECT_EQ(chain.position, 6u);
  EXPECT_EQ(left, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 9, 9, 9, 9}));
  // A shorter input is read as silence past its end.
  const std::vector<float> short_in(2, 0.5f);
  process_operator_chain(chain, short_in, short_in, left, right);
  EXPECT_EQ(left, (std::vector<float>{0.5f, 0.5f, 0, 0, 0, 0, 9, 9, 9, 9}));
}

TEST(OperatorChain, EventsApplyAtTheNextBlockStartAndOutOfRangeOnesAreIgnored) {
  const Stereo in = [] {
    Stereo s = testing::silence(1000);
    std::fill(s.left.begin(), s.left.end(), 0.5f);
    s.right = s.left;
    return s;
  }();
  // A ring at mix 0 passes the signal; its `on` at 0 too. Events switch it.
  const std::vector stages{stage_of("ring", {{"mix", 1}, {"on", 0}})};
  const std::vector<ParamEvent> events{
      {200, 0, 2, 1},   // on -> 1 at frame 200: the block at 256
      {0, 5, 2, 1},     // no such operator
      {0, 0, 9, 1},     // no such parameter
  };
  const ChainRender out = render_operator_chain(k48k, stages, events, in.left, in.right);
  ASSERT_TRUE(out.build.ok());
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(out.left[i], 0.5f) << i;
  EXPECT_NE(out.left[300], 0.5f);
}

TEST(OperatorChain, RendersTheShorterInput) {
  const std::vector<float> left(1000, 0.1f), right(900, 0.1f);
  const ChainRender out = render_operator_chain(k48k, {}, {}, left, right);
  EXPECT_EQ(out.left.size(), 900u);
  EXPECT_EQ(out.right.size(), 900u);
}

TEST(OperatorChain, OnZeroFromTheStartLeavesTheInputUnchanged) {
  const Stereo in = testing::sine(4096, 440, 48000, 0.5);
  EXPECT_EQ(rendered(k48k, {stage_of("flanger", {{"on", 0}, {"depth", 1}})}, in).left, in.left);
}

TEST(OperatorChain, DelayTailsRingOnAfterOnFalls) {
  Stereo in = testing::impulse_left(40000);
  const std::vector stages{stage_of("delay", {{"beats", 0.25}, {"feedback", 0.5}})};
  const std::vector<ParamEvent> off{{128, 0, 3, 0}};
  const ChainRender out = render_operator_chain(k48k, stages, off, in.left, in.right);
  // The impulse was fed before `on` fell: its repeats still sound.
  EXPECT_GT(std::fabs(out.left[6000]), 0.5);
  EXPECT_GT(std::fabs(out.right[12000]), 0.1) << "the feedback crosses to the other line";
}

TEST(OperatorChain, ValuesOutOfRangeOrNotNumbersNeverReachTheState) {
  OperatorChain chain;
  const std::vector stages{stage_of("filter", {{"cutoff", 1e12}, {"q", 0}}),
                           stage_of("delay", {{"beats", INFINITY}, {"feedback", 7}}),
                           stage_of("crush", {{"hold", NAN}, {"bits", -3}})};
  ASSERT_TRUE(build_operator_chain(k48k, stages, chain).ok());
  EXPECT_EQ(chain.ops[0].current[0], 20000);
  EXPECT_EQ(chain.ops[0].current[1], 0.5);
  EXPECT_EQ(chain.ops[1].current[0], 4);
  EXPECT_EQ(chain.ops[1].current[1], 0.95);
  EXPECT_EQ(chain.ops[2].current[0], 1) << "NaN takes the default";
  chain.ops[0].targets[0] = NAN;
  chain.ops[0].targets[2] = INFINITY;
  const Stereo out = testing::processed(chain, testing::impulse_left(48000), 512);
  EXPECT_NEAR(chain.ops[0].current[0], 20000, 1e-6) << "a NaN target keeps the value in effect";
  for (std::size_t i = 0; i < out.left.size(); ++i) ASSERT_TRUE(std::isfinite(out.left[i])) << i;
}

TEST(OperatorChain, AVanishingTempoStillBuildsWithBoundedMemory) {
  for (double tempo : {1e-300, 1e300, 4.9e-324}) {
    OperatorChain chain;
    const std::vector stages{stage_of("repeat"), stage_of("slice"), stage_of("delay")};
    ASSERT_TRUE(build_operator_chain({48000, tempo, 0}, stages, chain).ok()) << tempo;
    EXPECT_LE(chain.ops[0].state.repeat.slice_length, 6u * 48000 + 8);
    const Stereo out = testing::processed(chain, testing::sine(2048, 100, 48000, 0.5), 256);
    for (float x : out.left) ASSERT_TRUE(std::isfinite(x));
  }
}

TEST(OperatorChain, AStartFrameThatIsNotANumberCountsAsZero) {
  OperatorChain chain;
  ASSERT_TRUE(build_operator_chain({48000, 120, NAN}, std::vector{stage_of("repeat")}, chain).ok());
  EXPECT_EQ(chain.start_frame, 0);
  const Stereo out = testing::processed(chain, testing::sine(1024, 100, 48000, 0.5), 128);
  for (float x : out.left) ASSERT_TRUE(std::isfinite(x));
}

TEST(OperatorChain, ProcessingInPlaceGivesTheSameSignal) {
  const std::vector stages{stage_of("flanger"), stage_of("reverb")};
  const Stereo in = testing::sine(2048, 220, 48000, 0.4);
  const Stereo apart = rendered(k48k, stages, in);
  OperatorChain chain;
  ASSERT_TRUE(build_operator_chain(k48k, stages, chain).ok());
  Stereo buffer = in;
  for (std::size_t at = 0; at < 2048; at += 128) {
    auto l = std::span(buffer.left).subspan(at, 128);
    auto r = std::span(buffer.right).subspan(at, 128);
    process_operator_chain(chain, l, r, l, r);
  }
  EXPECT_EQ(buffer.left, apart.left);
  EXPECT_EQ(buffer.right, apart.right);
}

}  // namespace
}  // namespace sorvani::kdsp

namespace sorvani::kdsp {
namespace {

TEST(OperatorChain, ASampleThatIsNotFiniteDoesNotSilenceTheRest) {
  testing::Stereo in = testing::sine(4800, 440, 48000, 0.5);
  in.left[10] = std::nanf("");
  in.right[20] = INFINITY;
  const testing::Stereo out =
      testing::rendered({48000, 120, 0}, {testing::stage_of("filter", {{"cutoff", 2000}})}, in);
  EXPECT_GT(testing::rms(std::span(out.left).subspan(2400)), 0.1);
  EXPECT_GT(testing::rms(std::span(out.right).subspan(2400)), 0.1);
}

}  // namespace
}  // namespace sorvani::kdsp
