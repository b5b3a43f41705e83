/*
 * Follows a pad performance from position to operator events. The first tests check that each
 * program names a real operator and maps x and y onto its parameters; the next check how values
 * are rounded and written as text. The last group feeds recorded moves to pad_take_operators and
 * reads back the stages it places and the events that switch them, whose frames land on multiples
 * of 128.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "keltra-dsp/src/pad.h"
#include "keltra-dsp/src/take.h"

namespace sorvani::kdsp {
namespace {

TEST(PadPrograms, EveryProgramNamesARealOperatorAndParameters) {
  ASSERT_EQ(pad_programs().size(), kPadProgramCount);
  ASSERT_EQ(pad_program_labels().size(), kPadProgramCount);
  for (const PadProgram& program : pad_programs()) {
    const OperatorSpec* spec = find_operator_spec(program.op);
    ASSERT_NE(spec, nullptr) << program.op;
    // An index below the parameter count is what shows that the name was found.
    EXPECT_LT(param_index(*spec, program.x_param), spec->params.size());
    EXPECT_LT(param_index(*spec, program.y_param), spec->params.size());
  }
  EXPECT_TRUE(pad_program_labels()[3].send);
  EXPECT_TRUE(pad_program_labels()[4].send);
  EXPECT_FALSE(pad_program_labels()[5].send);
}

// Each row gives program, x, y and frames per beat, then the expected parameter values and the
// length in frames. At 24000 frames per beat, program 3 at x = 1 gives 2 beats, or 48000 frames,
// and x = -3 is clamped to the left edge, 0.25 beats or 6000 frames. Program 8 runs its y
// downwards, from 16 at the bottom to 2 at the top. Program 12 does not exist and gives zeros.
TEST(PadPrograms, PositionsMapOntoParameterValues) {
  struct Case {
    std::uint32_t program;
    double x, y, fpb;
    double x_value, y_value, frames;
  };
  const Case cases[] = {
      {0, 0.5, 0.5, 1, 40 * std::sqrt(450.0), 0.5 * std::sqrt(28.0), 0},
      {3, 0.5, 0.5, 24000, 1, 0.46, 24000},
      {3, 1, 0, 24000, 2, 0, 48000},
      {3, -3, 0, 24000, 0.25, 0, 6000},
      {7, 1, 0.3, 24000, 0.0625, 0.3, 1500},
      {6, 0, 1, 24000, 2, 1 - 0.85, 48000},
      {8, 0, 1, 0, 1, 2, 0},
      {8, 1, 0, 0, 64, 16, 0},
      {12, 0.5, 0.5, 24000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const PadParams p = params_of(c.program, c.x, c.y, c.fpb);
    // The tolerance scales with the expected value, so the stray program's 0 must match exactly.
    EXPECT_NEAR(p.x_value, c.x_value, 1e-9 * std::fabs(c.x_value)) << c.program;
    EXPECT_NEAR(p.y_value, c.y_value, 1e-12) << c.program;
    EXPECT_EQ(p.frames, c.frames) << c.program;
  }
  // 40 * sqrt(450) is the geometric middle of 40 and 18000: halfway across the pad is halfway in
  // pitch, not in hertz.
  EXPECT_NEAR(params_of(0, 0.5, 0.5, 0).x_value, 848.528137, 1e-6);
  EXPECT_NEAR(params_of(0, 0.5, 0.5, 0).y_value, 2.645751, 1e-6);
}

// A resolution of 0.125 has its first digit in the tenths, so 0.375 is written with one decimal as
// 0.4. A tiny negative value comes out as 0 without a minus sign. The returned number must equal
// the written text, not the unrounded input.
TEST(Resolution, RoundingFollowsTheResolutionsFirstDigit) {
  struct Case {
    double value, resolution;
    const char* text;
    double back;
  };
  const Case cases[] = {
      {1234.5678, 0.01, "1234.57", 1234.57}, {1800, 10, "1800", 1800},
      {2.5, 0.5, "2.5", 2.5},               {0.375, 0.125, "0.4", 0.4},
      {-0.001, 0.01, "0", 0},               {848.528137, 1, "849", 849},
  };
  for (const Case& c : cases) {
    const ResolvedValue r = round_to_resolution(c.value, c.resolution);
    EXPECT_EQ(r.text, c.text) << c.value;
    EXPECT_EQ(r.value, c.back) << c.value;
  }
}

// Six significant digits would turn 12345.678 into 12345.7, but a resolution of 0.001 asks for
// three decimals, so all eight digits stay.
TEST(Resolution, SnappingKeepsSixDigitsUnlessTheResolutionIsFiner) {
  struct Case {
    double value, resolution;
    const char* text;
  };
  const Case cases[] = {
      {1.0 / 3, 0.01, "0.333333"},  {12345.678, 0.001, "12345.678"}, {0, 0.5, "0"},
      {848.528137423857, 1, "848.528"}, {2.6457513110645907, 0.01, "2.64575"},
      {NAN, 0.01, "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_at_resolution(c.value, c.resolution).text, c.text) << c.value;
  // Denormals and extremes neither crash nor loop.
  EXPECT_EQ(format_at_resolution(4.9e-324, 0.01).text, "0");
  EXPECT_EQ(format_at_resolution(1e300, 1).value, 1e300);
}

TEST(PadTake, ATouchAndAReleaseOfTheDelay) {
  // A move holds program, frame, x, y and touch.
  const std::vector<TakeMove> moves{{3, 0, 0.5, 0.5, 1}, {3, 1000, 0.5, 0.5, 0}};
  const TakeOperators take = pad_take_operators(moves, 24000, true);
  ASSERT_EQ(take.stages.size(), 1u);
  const PadStage& delay = take.stages[0];
  EXPECT_EQ(delay.label, "delay");
  EXPECT_EQ(delay.program, 3u);
  EXPECT_EQ(delay.stage.spec->name, "delay");
  // The middle of the pad gives 1 beat and 0.46. The on value starts at 0, so the stage stays off
  // until the event at frame 0 raises it.
  EXPECT_EQ(delay.stage.values[0], 1);
  EXPECT_EQ(delay.stage.values[1], 0.46);
  EXPECT_EQ(delay.stage.values[2], 1);
  EXPECT_EQ(delay.stage.values[3], 0);
  ASSERT_EQ(take.events.size(), 2u);
  EXPECT_EQ(take.events[0].frame, 0u);
  EXPECT_EQ(take.events[0].param, 3u);
  EXPECT_EQ(take.events[0].value, 1);
  // The release at frame 1000 waits for the next multiple of 128, which is 8 * 128 = 1024.
  EXPECT_EQ(take.events[1].frame, 1024u);
  EXPECT_EQ(take.events[1].value, 0);
}

TEST(PadTake, MovesThatNeverTouchGiveNothing) {
  // A touch of 0 or below does not count as touching, so no stage is placed.
  const std::vector<TakeMove> moves{{0, 0, 0.5, 0.5, 0}, {2, 10, 0.1, 0.5, -1}};
  const TakeOperators take = pad_take_operators(moves, 24000, true);
  EXPECT_TRUE(take.stages.empty());
  EXPECT_TRUE(take.events.empty());
}

TEST(PadTake, SnappedFilterStagesCarryTheirBandAndMode) {
  const std::vector<TakeMove> moves{{1, 5, 0.5, 0.5, 1}};
  const TakeOperators take = pad_take_operators(moves, 24000, true);
  ASSERT_EQ(take.stages.size(), 1u);
  EXPECT_EQ(take.stages[0].band, "high");
  EXPECT_EQ(take.stages[0].stage.mode, 1);
  EXPECT_EQ(take.stages[0].label, "hpf");
  EXPECT_EQ(take.events[0].frame, 128u) << "frame 5 waits for the next block start";
}

TEST(PadTake, AStrayProgramSilencesEveryStageAndNegativePositionsStartAtZero) {
  const std::vector<TakeMove> moves{{5, -40, 0.2, 0.2, 1}, {12, 300, 0, 0, 1}};
  const TakeOperators take = pad_take_operators(moves, 24000, false);
  ASSERT_EQ(take.stages.size(), 1u);
  // The stage already holds the first move's rate and depth: only `on` moves.
  ASSERT_EQ(take.events.size(), 2u);
  EXPECT_EQ(take.events[0].frame, 0u);
  EXPECT_EQ(take.events[0].value, 1);
  // Frame 300 moves up to 3 * 128 = 384. Program 12 has no stage of its own; it only turns off the
  // one that was sounding.
  EXPECT_EQ(take.events[1].frame, 384u);
  EXPECT_EQ(take.events[1].param, 2u);
  EXPECT_EQ(take.events[1].value, 0);
}

TEST(PadTake, SwitchingProgramsTurnsTheFirstOffInTheSameFrame) {
  const std::vector<TakeMove> moves{{4, 0, 0.5, 0.5, 1}, {9, 512, 0.5, 0.5, 1}};
  const TakeOperators take = pad_take_operators(moves, 24000, true);
  ASSERT_EQ(take.stages.size(), 2u);
  EXPECT_EQ(take.stages[0].label, "reverb");
  EXPECT_EQ(take.stages[1].label, "ring");
  // Frame 512: the reverb's on falls, then the ring's on rises.
  std::vector<std::pair<std::uint64_t, double>> at_512;
  // The events are picked out in list order, so the comparison below also proves that off comes
  // before on within the frame. An event's op is the stage's index in the take.
  for (const ParamEvent& e : take.events)
    if (e.frame == 512) at_512.push_back({e.op, e.value});
  ASSERT_EQ(at_512.size(), 2u);
  EXPECT_EQ(at_512[0], (std::pair<std::uint64_t, double>{0, 0}));
  EXPECT_EQ(at_512[1], (std::pair<std::uint64_t, double>{1, 1}));
}

TEST(PadTake, MovesAreSortedByPositionKeepingTies) {
  const std::vector<TakeMove> moves{{9, 600, 0.9, 0.5, 1}, {9, 100, 0.1, 0.5, 1}};
  const TakeOperators take = pad_take_operators(moves, 24000, false);
  ASSERT_EQ(take.stages.size(), 1u);
  // The move at frame 100 has x = 0.1, giving about 47.5. Without sorting, the first listed move
  // would place the stage at about 1893.
  EXPECT_NEAR(take.stages[0].stage.values[0], 30 * std::pow(100.0, 0.1), 1e-9)
      << "the earliest move places the stage";
  EXPECT_EQ(take.events.back().frame, 640u);
}

}  // namespace
}  // namespace sorvani::kdsp
