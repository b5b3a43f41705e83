#pragma once
// The stateful stereo processor of one insert, and the builder that makes
// one for an effect at a sample rate and a tempo.
//
// Samples are 32-bit floats; all arithmetic and state are 64-bit and each
// result is narrowed when written back. State carries over from call to call,
// so a signal cut into consecutive blocks comes out exactly as in one block.

#include <cstdint>
#include <memory>
#include <span>

#include "records/effect.h"

namespace sorvani::dsp {

class Processor {
 public:
  virtual ~Processor() = default;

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

// Builds the processor of an effect. `tempo` (beats per minute) only sets the
// delay's beat-synced time. Never fails: out-of-range settings are clamped.
// Bypass is the caller's business.
std::unique_ptr<Processor> build_insert_processor(const Effect& effect,
                                                  std::uint32_t sample_rate, double tempo);

}  // namespace sorvani::dsp
