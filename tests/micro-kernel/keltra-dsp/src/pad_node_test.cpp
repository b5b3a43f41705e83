/*
 * Drives a pad node through its raw io buffer: a test writes the two input planes, calls
 * pad_node_process with a frame count, frame position, program, pad position and touch, then reads
 * the output planes or the node's own fields. Glides and delay lines live in the node between
 * calls, so tests with several calls advance the frame position by the block just processed. The
 * rest checks program rounding, loop folding and setups that must be refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "keltra-dsp/src/pad_node.h"

namespace sorvani::kdsp {
namespace {

struct NodeFree {
  void operator()(PadNode* node) const { pad_node_free(node); }
};
using NodePtr = std::unique_ptr<PadNode, NodeFree>;

NodePtr make_node(PadNodeSetup setup = {}) { return NodePtr(pad_node_new(setup)); }

// io holds four planes of kPadMaxBlock samples: left in, right in, left out, right out. The planes
// start at the same places however few frames a call handles.
float* in_left(PadNode& node) { return node.io; }
float* in_right(PadNode& node) { return node.io + kPadMaxBlock; }
float* out_left(PadNode& node) { return node.io + 2 * kPadMaxBlock; }
float* out_right(PadNode& node) { return node.io + 3 * kPadMaxBlock; }

// The offset carries the waves on from one block to the next, so a fourth block of 256 frames
// starts at 768 without a jump.
void fill_input(PadNode& node, std::size_t n, std::size_t offset = 0) {
  for (std::size_t i = 0; i < n; ++i) {
    in_left(node)[i] = float(std::sin(0.01 * double(i + offset)) * 0.5);
    in_right(node)[i] = float(std::cos(0.013 * double(i + offset)) * 0.5);
  }
}

TEST(PadNode, ProgramNumbersRoundHalfUp) {
  struct Case {
    double program;
    std::int32_t number;
  };
  for (const Case c : {Case{2.4, 2}, Case{2.5, 3}, Case{-0.4, 0}, Case{9.49, 9}, Case{NAN, -1},
                       Case{1e300, -1}})
    EXPECT_EQ(pad_program_number(c.program), c.number) << c.program;
}

TEST(PadNode, PositionsFoldIntoTheLoopAndOntoTheSongGrid) {
  NodePtr node = make_node({48000, 120, 0, 96000, 1000});
  ASSERT_TRUE(node);
  // 97500 - 1000 = 96500, which folds by 96000 to 500. Frame 900 lies 100 before the start, so it
  // folds backwards to 95900.
  EXPECT_EQ(pad_grid_position(*node, 97500), 500);
  EXPECT_EQ(pad_grid_position(*node, 900), 95900);
  // A loop length of 0 means no folding: 900 - 1000 + 24000 = 23900.
  NodePtr unlooped = make_node({48000, 120, 24000, 0, 1000});
  EXPECT_EQ(pad_grid_position(*unlooped, 900), 23900);
}

TEST(PadNode, ThePadPositionGlidesOncePerCall) {
  NodePtr node = make_node();
  fill_input(*node, 128);
  pad_node_process(*node, 128, 0, 0, 1, 0.5, 0);
  // One step from 0.5 towards 1 with a time constant of 960 frames.
  EXPECT_NEAR(node->x_glided, 1 - 0.5 * std::exp(-128.0 / 960), 1e-15);
  EXPECT_NEAR(node->x_glided - 0.5, 0.0623, 1e-3);  // about 12.5 % of the way
  EXPECT_EQ(node->y_glided, 0.5);
  pad_node_process(*node, 128, 128, 0, NAN, 0.5, 0);
  EXPECT_TRUE(std::isfinite(node->x_glided)) << "a position that is not a number is passed over";
}

// Without touch only the send programs (delay, reverb) change the sound,
// and they take no input, so from silence they stay silent too.
TEST(PadNode, WithoutTouchEveryProgramLeavesTheInputAlone) {
  for (int program = 0; program < 12; ++program) {
    SCOPED_TRACE(program);
    NodePtr node = make_node();
    for (int call = 0; call < 4; ++call) {
      fill_input(*node, 256, 256 * call);
      pad_node_process(*node, 256, 256.0 * call, program, 0.3, 0.8, 0);
      for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(out_left(*node)[i], in_left(*node)[i]) << i;
        ASSERT_EQ(out_right(*node)[i], in_right(*node)[i]) << i;
      }
    }
  }
}

TEST(PadNode, AskingForMoreThanABlockProcessesOneBlock) {
  NodePtr node = make_node();
  fill_input(*node, kPadMaxBlock);
  pad_node_process(*node, 5000, 0, 9, 0.5, 0.5, 1);
  EXPECT_EQ(node->frames_done, kPadMaxBlock);
}

// Switching programs empties the lines: a delay's echo (a quarter beat,
// 6000 frames) does not come back after switching away and back again.
double loudest_echo(bool switch_away) {
  NodePtr node = make_node();
  std::fill(node->io, node->io + 2 * kPadMaxBlock, 0.0f);
  double frame = 0;
  auto quantum = [&](double program) {
    pad_node_process(*node, 128, frame, program, 0, 0, 1);
    frame += 128;
  };
  for (int q = 0; q < 10; ++q) quantum(3);  // the touch glides in
  in_left(*node)[0] = 1;
  quantum(3);
  in_left(*node)[0] = 0;
  quantum(switch_away ? 4 : 3);
  double loudest = 0;
  // Two quanta have passed since the impulse, so an echo 6000 frames after it lands 5744 frames
  // into this stretch, in pass 44 of 60. The dry impulse itself is not measured.
  for (int q = 0; q < 60; ++q) {
    quantum(3);
    for (std::size_t i = 0; i < 128; ++i)
      loudest = std::max({loudest, double(std::fabs(out_left(*node)[i])),
                          double(std::fabs(out_right(*node)[i]))});
  }
  return loudest;
}

TEST(PadNode, ASwitchOfProgramCutsTheTail) {
  EXPECT_GT(loudest_echo(false), 0.3);
  EXPECT_EQ(loudest_echo(true), 0.0);
}

TEST(PadNode, AnUnusableSampleRateMakesNoNode) {
  EXPECT_FALSE(make_node({0, 120, 0, 0, 0}));
  EXPECT_FALSE(make_node({NAN, 120, 0, 0, 0}));
  EXPECT_FALSE(make_node({1e9, 120, 0, 0, 0}));
}

}  // namespace
}  // namespace sorvani::kdsp
