#pragma once
// The stateful stereo processor of one insert, and the builder that makes
// one for an effect at a sample rate and a tempo.
//
// Every processor goes through one lifecycle, whoever made it (our inserts
// here, a plugin later): `prepare` for a sample rate and the longest block it
// will be given, then `process` block after block, `reset` to start again
// from silence. Samples are 32-bit floats; all arithmetic and state are
// 64-bit and each result is narrowed when written back. State carries over
// from call to call, so a signal cut into consecutive blocks of any size
// comes out exactly as in one block. No processor ever writes a non-finite
// sample, and a non-finite input sample counts as silence, so it cannot
// poison a processor's state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "records/effect.h"

namespace sorvani::dsp {

// The longest block the studio's own processors are prepared for when the
// caller does not say: the offline render's block.
inline constexpr std::size_t kDefaultMaxBlockFrames = 16384;

class Processor {
 public:
  Processor() = default;
  // A processor's lines point into its own buffers: it is never copied.
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;
  virtual ~Processor() = default;

  // Sizes coefficients and buffers for a sample rate and the longest block
  // `process` will be given, and starts from silence. Allocates; `process`
  // afterwards does not.
  virtual void prepare(std::uint32_t sample_rate, std::size_t max_block_frames) = 0;

  // Returns the state to silence, as freshly prepared, without allocating.
  virtual void reset() = 0;

  // Frames by which the output lags the input, for a host to compensate.
  // The look-ahead of our limiter and the lag of our clipper are part of
  // their sound and not compensated, so every processor of ours reports 0.
  virtual std::uint64_t latency_frames() const { return 0; }

  // Transforms a left and a right block in place.
  virtual void process(std::span<float> left, std::span<float> right) = 0;

  // As `process`, with a key signal for the level detector. Only the
  // compressor listens to the key; every other kind ignores it.
  virtual void process_keyed(std::span<float> left, std::span<float> right,
                             std::span<const float> key_left,
                             std::span<const float> key_right) {
    (void)key_left;
    (void)key_right;
    process(left, right);
  }
};

// Builds the processor of an effect, prepared for `sample_rate` and blocks of
// up to `kDefaultMaxBlockFrames`. `tempo` (beats per minute) only sets the
// delay's beat-synced time. Never fails: out-of-range settings are clamped.
// Bypass is the caller's business.
std::unique_ptr<Processor> build_insert_processor(const Effect& effect,
                                                  std::uint32_t sample_rate, double tempo);

}  // namespace sorvani::dsp
