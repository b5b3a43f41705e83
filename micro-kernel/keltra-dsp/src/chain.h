#pragma once
// A chain of operator stages run in series over stereo audio: built once for
// a sample rate, a tempo and a start position, then fed block after block.
// Parameters other than `on` glide once per block toward their targets;
// `on` glides per frame and sets how far each operator is engaged.
//
// Builds for wasm32 as well: the chain's memory is one allocation made when
// it is built; processing allocates nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "keltra-dsp/src/ops.h"

namespace sorvani::kdsp {

// Sample rates a chain is built for; outside them the operators' lines
// would be empty or absurdly long.
inline constexpr double kMinSampleRate = 1;
inline constexpr double kMaxSampleRate = 768000;
inline constexpr std::size_t kRenderBlock = 128;  // also the grid of pad take events

struct ChainTiming {
  double sample_rate = 48000;
  double tempo = 120;        // beats per minute; not above 0 counts as 120
  double start_frame = 0;    // timeline position of the first input frame
};

struct ChainOp {
  const OperatorSpec* spec = nullptr;
  std::uint8_t mode = 0;
  double targets[kMaxParams] = {};  // callers and timed events write here
  double current[kMaxParams] = {};  // the values in effect, gliding to the targets
  OpState state;
  std::size_t on_index = 0;
  double on_level = 0;
  double block_on_target = 0;  // the `on` target read for the current block
};

// A timed parameter change: at `frame` of the rendered input, operator `op`'s
// parameter `param` gets the target `value`.
struct ParamEvent {
  std::uint64_t frame = 0;
  std::uint64_t op = 0;
  std::uint64_t param = 0;
  double value = 0;
};

struct OperatorChain {
  ChainOp* ops = nullptr;
  std::size_t op_count = 0;
  double sample_rate = 0;
  double frames_per_beat = 0;
  double start_frame = 0;
  double on_glide = 0;    // per frame, 6 ms
  double gate_glide = 0;  // per frame, 1.5 ms
  std::uint64_t position = 0;

  OperatorChain() = default;
  OperatorChain(const OperatorChain&) = delete;
  OperatorChain& operator=(const OperatorChain&) = delete;
  OperatorChain(OperatorChain&& other) noexcept;
  OperatorChain& operator=(OperatorChain&& other) noexcept;
  ~OperatorChain();

  std::span<ChainOp> operators() { return {ops, op_count}; }

  void* memory = nullptr;  // owned: the ops and every operator's buffers
};

enum class ChainFailure : std::uint8_t {
  none,
  silent_operator,  // an operator that does not make sound yet
  sample_rate,      // not a number from kMinSampleRate to kMaxSampleRate
  out_of_memory,
};

struct ChainBuild {
  ChainFailure failure = ChainFailure::none;
  std::string_view operator_name;  // the silent operator that stopped the build

  bool ok() const { return failure == ChainFailure::none; }
};

// 60 × sample_rate / tempo, a tempo that is not above 0 counting as 120.
double frames_per_beat(double sample_rate, double tempo);

// Builds `chain` for the stages (each with one value per parameter of its
// operator). On failure the chain is left empty.
ChainBuild build_operator_chain(const ChainTiming& timing, std::span<const OperatorStage> stages,
                                OperatorChain& chain);

// Processes one block of min(out_left, out_right) frames; input frames past
// the end of an input slice count as silence. Input and output may be the
// same buffers.
void process_operator_chain(OperatorChain& chain, std::span<const float> in_left,
                            std::span<const float> in_right, std::span<float> out_left,
                            std::span<float> out_right);

// Renders n input frames in blocks of kRenderBlock, applying `events` (sorted
// by frame) at the first block start at or after their frame.
void render_chain_blocks(OperatorChain& chain, std::span<const ParamEvent> sorted_events,
                         const float* in_left, const float* in_right, float* out_left,
                         float* out_right, std::size_t n);

}  // namespace sorvani::kdsp
