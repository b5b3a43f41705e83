// The functions the browser's WebAssembly module exports, over the live pad
// node. Built only for wasm32 (see CMakeLists.txt): the module imports
// nothing, and its memory is exported as `memory` by the linker.
#include <cmath>
#include <cstdint>

#include "keltra-dsp/src/pad.h"
#include "keltra-dsp/src/pad_node.h"

using sorvani::kdsp::PadNode;

#define KEL_EXPORT(name) extern "C" __attribute__((export_name(#name)))

KEL_EXPORT(kel_max_block) std::int32_t kel_max_block() {
  return std::int32_t(sorvani::kdsp::kPadMaxBlock);
}

// A node that cannot get its memory stops the module: the worklet has no
// way to play without it.
KEL_EXPORT(kel_pad_new)
PadNode* kel_pad_new(double sample_rate, double tempo, double song_frame0, double loop_len,
                     double start_frame) {
  PadNode* node = sorvani::kdsp::pad_node_new({sample_rate, tempo, song_frame0, loop_len, start_frame});
  if (!node) __builtin_trap();
  return node;
}

KEL_EXPORT(kel_pad_buffer) float* kel_pad_buffer(PadNode* node) { return node->io; }

KEL_EXPORT(kel_pad_process)
void kel_pad_process(PadNode* node, std::int32_t n, double frame, double program, double x, double y,
                     double touch) {
  sorvani::kdsp::pad_node_process(*node, n < 0 ? 0 : std::uint32_t(n), frame, program, x, y, touch);
}

KEL_EXPORT(kel_pad_set_start) void kel_pad_set_start(PadNode* node, double start_frame) {
  if (std::isfinite(start_frame)) node->start_frame = start_frame;
}

KEL_EXPORT(kel_pad_free) void kel_pad_free(PadNode* node) { sorvani::kdsp::pad_node_free(node); }

KEL_EXPORT(kel_params)
double kel_params(std::int32_t program, double x, double y, double frames_per_beat, std::int32_t which) {
  const sorvani::kdsp::PadParams p =
      sorvani::kdsp::params_of(std::uint32_t(program), x, y, frames_per_beat);
  if (which == 0) return p.x_value;
  if (which == 1) return p.y_value;
  return p.frames;
}
