#pragma once
// The stateful stereo processor of one insert, and the builder that makes
// one for an effect at a sample rate and a tempo.
//
// Every processor goes through one lifecycle, whoever made it (our inserts
// here, a plugin later): `prepare` for a sample rate and the longest block it
// will be given, then `process` block after block, `reset` to start again
// from silence. The lifecycle's steps are the base class's own; a kind of
// processor fills in the hooks. Samples are 32-bit floats; all arithmetic and state are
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

// What the song is doing while a block plays.
struct Transport {
  double tempo = 120.0;  // beats per minute
  bool playing = true;   // an offline render always plays
};

// One block handed to a processor: the audio it transforms in place, the
// key its detector may listen to, and where the block sits in the song.
struct ProcessContext {
  std::span<float> left;
  std::span<float> right;
  // The key signal; empty spans when the processor has no key. A key
  // shorter than the block counts as silence past its end.
  std::span<const float> key_left;
  std::span<const float> key_right;
  bool keyed = false;
  // The song frame of the block's first sample.
  std::uint64_t position = 0;
  Transport transport;
};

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
  void prepare(std::uint32_t sample_rate, std::size_t max_block_frames);

  // Returns the state to silence, as freshly prepared, without allocating.
  void reset() { on_reset(); }

  // Frames by which the output lags the input, for the graph to compensate.
  // The look-ahead of our limiter and the lag of our clipper are part of
  // their sound and not compensated, so every insert of ours reports 0.
  std::uint64_t latency_frames() const { return latency(); }

  std::size_t max_block_frames() const { return max_block_frames_; }

  // Transforms the context's block in place. A block longer than the
  // prepared maximum is run as consecutive pieces of at most that length,
  // each with its own position, so no processor ever sees more than it was
  // prepared for; the output is the same, as every processor gives the same
  // samples for any cut of a signal into blocks.
  void process(ProcessContext& context);

  // A block without a key at song frame 0.
  void process(std::span<float> left, std::span<float> right);
  // As `process`, with a key for the level detector. Only the compressor
  // listens to the key; every other kind ignores it.
  void process_keyed(std::span<float> left, std::span<float> right,
                     std::span<const float> key_left, std::span<const float> key_right);

 protected:
  virtual void on_prepare(std::uint32_t sample_rate, std::size_t max_block_frames) = 0;
  virtual void on_reset() = 0;
  // One block of at most the prepared length.
  virtual void on_process(ProcessContext& context) = 0;
  virtual std::uint64_t latency() const { return 0; }

 private:
  std::size_t max_block_frames_ = kDefaultMaxBlockFrames;
};

// Builds the processor of an effect, prepared for `sample_rate` and blocks of
// up to `kDefaultMaxBlockFrames`. `tempo` (beats per minute) only sets the
// delay's beat-synced time. Never fails: out-of-range settings are clamped.
// Bypass is the caller's business.
std::unique_ptr<Processor> build_insert_processor(const Effect& effect,
                                                  std::uint32_t sample_rate, double tempo);

}  // namespace sorvani::dsp
