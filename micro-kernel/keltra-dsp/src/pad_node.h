#pragma once
// The live pad: one pad program at a time over a stereo input, driven by the
// pad's x, y and touch as the player moves. The browser runs it in an audio
// worklet through the WebAssembly module (wasm/exports.cpp); the studio
// renders the recorded moves of a take through the chain instead, with the
// same operators.
//
// Builds for wasm32 as well: one allocation per node, none while processing.

#include <cstddef>
#include <cstdint>

#include "keltra-dsp/src/ops.h"

namespace sorvani::kdsp {

inline constexpr std::size_t kPadMaxBlock = 2048;
inline constexpr std::size_t kPadSoundingOps = 8;  // filter to ring, in table order

struct PadNodeSetup {
  double sample_rate = 48000;
  double tempo = 120;        // not above 0 counts as 120
  double song_frame0 = 0;    // song frame where the played span starts
  double loop_len = 0;       // frames of the played loop; 0: no loop
  double start_frame = 0;    // caller's frame where the played span starts
};

struct PadNode {
  double sample_rate = 48000;
  double frames_per_beat = 24000;
  double song_frame0 = 0;
  double loop_len = 0;
  double start_frame = 0;
  double x_glided = 0.5;
  double y_glided = 0.5;
  double on_level = 0;
  double on_glide = 0;    // per frame, 6 ms
  double gate_glide = 0;  // per frame, 1.5 ms
  std::uint64_t frames_done = 0;
  std::int32_t program = 0;
  bool has_program = false;  // no program is in effect before the first call
  OpState states[kPadSoundingOps];
  // Input left, input right, output left, output right.
  float io[4 * kPadMaxBlock] = {};
};

// A node for this setup, or nullptr when the sample rate is unusable or the
// memory cannot be had. Free it with pad_node_free.
PadNode* pad_node_new(const PadNodeSetup& setup);
void pad_node_free(PadNode* node);

// The program number a caller's value stands for: floor(program + 0.5);
// a value that is not a number or lies far outside stands for no program
// (the input passes through).
std::int32_t pad_program_number(double program);

// Where the caller's frame falls on the song's beat grid: its distance from
// the start frame, folded into the loop when there is one, plus song_frame0.
double pad_grid_position(const PadNode& node, double frame);

// Processes min(n, kPadMaxBlock) frames of the node's io buffer; `frame` is
// the caller's number of the first of them.
void pad_node_process(PadNode& node, std::uint32_t n, double frame, double program, double x,
                      double y, double touch);

}  // namespace sorvani::kdsp
